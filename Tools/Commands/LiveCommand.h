#ifndef MIROX_STREAMHOST_LIVE_COMMAND_H
#define MIROX_STREAMHOST_LIVE_COMMAND_H

#include "CommandLine.h"

namespace Mirox {
namespace StreamHost {

/// `streamhost live`: its options, and the command itself. Runs on the
/// main thread, polls CShutdownSignal between its steps, and returns an
/// ExitCode.
const CommandSpec& liveCommandSpec();
int runLiveCommand(const CParsedArguments& arguments);

} // namespace StreamHost
} // namespace Mirox

#endif
