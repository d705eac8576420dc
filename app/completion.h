// The bash completion of ventolo, written from the option tables and the theme catalogue
// so that it offers exactly the words the program takes.
#pragma once

#include <string>

// The whole script: it defines the function _ventolo and registers it for "ventolo".
std::string bash_completion_script();
