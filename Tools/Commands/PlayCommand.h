#ifndef MIROX_STREAMHOST_PLAY_COMMAND_H
#define MIROX_STREAMHOST_PLAY_COMMAND_H

#include "CommandLine.h"

namespace Mirox {
namespace StreamHost {

/// `streamhost play`: its options, and the command itself. Runs on the
/// main thread, polls CShutdownSignal between its steps, and returns an
/// ExitCode.
const CommandSpec& playCommandSpec();
int runPlayCommand(const CParsedArguments& arguments);

} // namespace StreamHost
} // namespace Mirox

#endif
