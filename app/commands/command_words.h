// How the machine-readable commands read their words: "--name VALUE", "--name=VALUE",
// "-x VALUE" and "-xVALUE" for an option with a value (the next word is taken whatever
// it looks like, as everywhere in ventolo), "--name" and "-x" for a flag.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "toolkit/options.h"

struct CommandOption {
  const char* name;        // "--warning"
  const char* short_name;  // "-w", or nullptr for none
  NcOptionValue value;     // kNone for a flag; the kind of value otherwise (for the completion)
  const char* value_name;  // "RANGE", for the help and the messages; empty for a flag
};

// One option as given, with its value ("" for a flag).
struct CommandWord {
  const CommandOption* option;
  std::string value;
};

// Reads every word against `options`, in order. False, with a one-line reason, at the
// first word that is not one of them, an option without its value, or a flag given one.
bool read_command_words(const std::vector<std::string>& words, std::span<const CommandOption> options,
                        std::vector<CommandWord>& read, std::string& reason);

// Whether `words` ask for help or the version, which wins over everything else given:
// "--help" or "--version" for the first such flag of `options` among them ("-h" and "-V"
// too, where the table has them), or empty. A word that is an option's value does not count.
std::string help_word(const std::vector<std::string>& words, std::span<const CommandOption> options);

// The options as the completion lists them.
std::vector<NcOptionWord> command_option_words(std::span<const CommandOption> options);

// The longest -t a command takes: an engine that waits longer for an answer has lost
// the sensor anyway, and a deadline that long would only hide a hung reader.
inline constexpr int kMaxTimeoutSeconds = 3600;

// A --timeout value: a number of seconds above 0 and at most kMaxTimeoutSeconds. False
// when `text` is not one.
bool parse_timeout_seconds(const std::string& text, double& seconds);

// The survey's deadline for a command that must answer within `timeout_s`: a little less,
// so that the output is written, and the process gone, on time.
double survey_deadline(double timeout_s);

// Empty when `root` is a folder to survey below; otherwise why not, naming it.
std::string sysfs_root_fault(const std::string& root);
