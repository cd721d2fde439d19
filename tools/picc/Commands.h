/*
 * Commands.h - the commands of zel-picc. Each takes the arguments after its
 * name (argv[0] is the command's name) and returns the tool's exit code.
 */
#ifndef ZEL_TOOLS_PICC_COMMANDS_H
#define ZEL_TOOLS_PICC_COMMANDS_H

namespace zel::tools {

int scanCommand(int argc, char **argv);
int apduCommand(int argc, char **argv);
int mifareCommand(int argc, char **argv);
int infoCommand(int argc, char **argv);

/* Seconds a command waits for a card unless --wait says otherwise. */
constexpr unsigned kDefaultCardWait = 10;

} // namespace zel::tools

#endif
