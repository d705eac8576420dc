// The words of the command line that main itself knows, shared with the completion.
#pragma once

#include <string>
#include <vector>

// The application's own option words, handed to the common option parser, which passes
// them through (an entry ending in "=" takes any word it begins).
inline const std::vector<std::string> kAppOptions = {"--logic", "--logic=", "--selftest", "--selftest="};

// The commands after "--logic".
inline const std::vector<std::string> kLogicCommands = {"mock", "selftest", "run", "json", "metrics", "check", "watch", "guard"};

// The version the program gives for itself (the console run keeps its own, older one).
inline constexpr char kAppVersion[] = "1.0.0";
