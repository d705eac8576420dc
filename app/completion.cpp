#include "app/completion.h"

#include <vector>

#include "app/commands/machine_commands.h"
#include "app/commands/watch_command.h"
#include "app/entry.h"
#include "app/logic.h"
#include "toolkit/options.h"
#include "toolkit/theme.h"

namespace {

// The word the script uses for a kind of value; empty for an option without one.
const char* kind_word(NcOptionValue value) {
  switch (value) {
    case NcOptionValue::kNone: return "";
    case NcOptionValue::kTheme: return "theme";
    case NcOptionValue::kFile: return "file";
    case NcOptionValue::kRenderMode: return "mode";
    case NcOptionValue::kGeometry: return "size";
    case NcOptionValue::kSeconds: return "seconds";
    case NcOptionValue::kText: return "text";
  }
  return "";
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::string names(const std::vector<NcOptionWord>& options) {
  std::vector<std::string> words;
  for (const NcOptionWord& option : options) words.push_back(option.name);
  return joined(words);
}

// One case line per option that takes a value: "common --theme) echo theme ;;".
std::string kind_cases(const char* context, const std::vector<NcOptionWord>& options) {
  std::string cases;
  for (const NcOptionWord& option : options) {
    if (option.value == NcOptionValue::kNone) continue;
    cases += std::string("        \"") + context + " " + option.name + "\") echo " + kind_word(option.value) + " ;;\n";
  }
  return cases;
}

// The logic of the completion; the @NAME@ places take the word lists.
const char kTemplate[] = R"script(# bash completion for ventolo
# Written when ventolo is built, from its option tables and its theme catalogue: change
# those, not this file.

# $1: common, console or a machine command (@MACHINE_LIST@), $2: an option word. Prints what the option takes after it, if
# anything: theme, mode, file, or another word that only consumes the next one.
_ventolo_value_kind()
{
    case "$1 $2" in
@KINDS@    esac
}

# The option words of a context: the common options with the words the program passes
# through to its console run, the console run's own, or a machine command's.
_ventolo_options()
{
    case $1 in
        common) echo "@COMMON@" ;;
        console) echo "@CONSOLE@" ;;
@MACHINE_OPTIONS@    esac
}

# Fills COMPREPLY with the values of kind $1 that begin with $2, each after the text $3.
_ventolo_value()
{
    local kind=$1 cur=$2 prefix=$3 word
    local -a found=()
    case $kind in
        theme) mapfile -t found < <(compgen -W "@THEMES@" -- "$cur") ;;
        mode) mapfile -t found < <(compgen -W "@MODES@" -- "$cur") ;;
        file)
            compopt -o filenames 2>/dev/null
            mapfile -t found < <(compgen -f -- "$cur")
            ;;
    esac
    COMPREPLY=()
    for word in "${found[@]}"; do
        COMPREPLY+=("$prefix$word")
    done
}

_ventolo()
{
    COMPREPLY=()
    # When COMP_WORDBREAKS holds "=", bash splits "--theme=no" into "--theme", "=" and
    # "no". Join them again, so that an option and its joined value are one word, and
    # remember whether the word being completed was split: then only the part after "="
    # is replaced.
    local -a words=()
    local cword=-1 split=0 i n w
    for (( i = 0; i < ${#COMP_WORDS[@]}; i++ )); do
        w=${COMP_WORDS[i]}
        n=${#words[@]}
        if (( n > 0 )) && [[ $w == "=" && ${words[n-1]} == --* && ${words[n-1]} != *=* ]]; then
            words[n-1]+="="
            (( i == COMP_CWORD )) && cword=$(( n - 1 )) split=1
        elif (( n > 0 )) && [[ ${COMP_WORDS[i-1]} == "=" && ${words[n-1]} == --*= ]]; then
            words[n-1]+=$w
            (( i == COMP_CWORD )) && cword=$(( n - 1 )) split=1
        else
            words+=("$w")
            (( i == COMP_CWORD )) && cword=$n
        fi
    done
    if (( cword < 0 )); then
        words+=("")
        cword=$(( ${#words[@]} - 1 ))
    fi
    local cur=${words[cword]} context=common kind

    # The words before the cursor, read as the program reads them: an option's value is
    # the next word whatever it looks like, and everything after --logic goes to its
    # command unchanged.
    for (( i = 1; i < cword; i++ )); do
        w=${words[i]}
        if [[ $context == common && $w == --logic ]]; then
            if (( i + 1 == cword )); then
                mapfile -t COMPREPLY < <(compgen -W "@COMMANDS@" -- "$cur")
                return 0
            fi
            case ${words[i+1]} in
                run) context=console ;;
                @MACHINE_PATTERN@) context=${words[i+1]} ;;
                *) return 0 ;;  # the other commands take no more words
            esac
            (( i++ ))
            continue
        fi
        kind=$(_ventolo_value_kind $context "$w")
        if [[ -n $kind ]]; then
            if (( i + 1 == cword )); then
                _ventolo_value "$kind" "$cur" ""
                return 0
            fi
            (( i++ ))
        fi
    done

    if [[ $cur == --*=* ]]; then
        kind=$(_ventolo_value_kind $context "${cur%%=*}")
        if [[ -n $kind ]]; then
            local prefix="${cur%%=*}="
            (( split )) && prefix=""
            _ventolo_value "$kind" "${cur#*=}" "$prefix"
        fi
        return 0
    fi
    mapfile -t COMPREPLY < <(compgen -W "$(_ventolo_options $context)" -- "$cur")
}

complete -F _ventolo ventolo
)script";

void replace(std::string& text, const std::string& place, const std::string& with) {
  for (size_t at = text.find(place); at != std::string::npos; at = text.find(place, at + with.size()))
    text.replace(at, place.size(), with);
}

}  // namespace

// The commands after "--logic" that take options of their own, with them.
struct MachineCommand {
  const char* name;
  std::vector<NcOptionWord> (*options)();
};
const MachineCommand kMachineCommands[] = {
    {"json", json_option_words},
    {"metrics", metrics_option_words},
    {"check", check_option_words},
    {"watch", watch_option_words},
    {"guard", guard_option_words},
};

std::string bash_completion_script() {
  const std::vector<NcOptionWord> common = nc_option_words();
  const std::vector<NcOptionWord> console = console_option_words();
  std::string machine_kinds, machine_options;
  std::vector<std::string> machine_names;
  for (const MachineCommand& command : kMachineCommands) {
    machine_kinds += kind_cases(command.name, command.options());
    machine_options += std::string("        ") + command.name + ") echo \"" + names(command.options()) + "\" ;;\n";
    machine_names.push_back(command.name);
  }
  std::string pattern;
  for (const std::string& name : machine_names) pattern += (pattern.empty() ? "" : "|") + name;
  // The application's own words, without the entries that only admit "--word=..." forms.
  std::vector<std::string> passed_through;
  for (const std::string& option : kAppOptions) {
    if (!option.ends_with("=")) passed_through.push_back(option);
  }
  std::vector<std::string> themes;
  for (const NcTheme& theme : kNcThemes) themes.push_back(theme.name);

  std::string script = kTemplate;
  replace(script, "@KINDS@", kind_cases("common", common) + kind_cases("console", console) + machine_kinds);
  replace(script, "@MACHINE_OPTIONS@", machine_options);
  replace(script, "@MACHINE_PATTERN@", pattern);
  replace(script, "@MACHINE_LIST@", joined(machine_names));
  replace(script, "@COMMON@", names(common) + " " + joined(passed_through));
  replace(script, "@CONSOLE@", names(console));
  replace(script, "@THEMES@", joined(themes));
  replace(script, "@MODES@", joined(nc_render_mode_names()));
  replace(script, "@COMMANDS@", joined(kLogicCommands));
  return script;
}
