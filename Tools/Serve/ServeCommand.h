/*
 * Declares the serve command's two entry points: its option description and the function that runs
 * it.
 */
#ifndef MIROX_STREAMHOST_SERVE_COMMAND_H
#define MIROX_STREAMHOST_SERVE_COMMAND_H

#include "CommandLine.h"

namespace Mirox {
namespace StreamHost {

const CommandSpec& serveCommandSpec();
int runServeCommand(const CParsedArguments& arguments);

} // namespace StreamHost
} // namespace Mirox

#endif
