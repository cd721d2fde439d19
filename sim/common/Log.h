/*
 * Log.h - the simulators' log: one line per event on stderr, filtered by
 * the verbosity chosen on the command line.
 *
 *   0  errors only (bad input, failed sends)
 *   1  what happens: start, stop, every command answered, every input
 *   2  details: payload fields, stream messages, control lines
 */
#ifndef ZEL_SIM_LOG_H
#define ZEL_SIM_LOG_H

namespace zel::sim {

enum class Level { Error = 0, Info = 1, Debug = 2 };

/* Sets the program name put in front of every line and the verbosity. */
void logSetup(const char *program, int verbosity);
bool logEnabled(Level level);
void logLine(Level level, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace zel::sim

#define SIM_ERROR(...) ::zel::sim::logLine(::zel::sim::Level::Error, __VA_ARGS__)
#define SIM_INFO(...) ::zel::sim::logLine(::zel::sim::Level::Info, __VA_ARGS__)
#define SIM_DEBUG(...) ::zel::sim::logLine(::zel::sim::Level::Debug, __VA_ARGS__)

#endif
