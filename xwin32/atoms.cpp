// Atoms: interned names with numbers from 100 up, none predefined. They outlive
// XCloseDisplay, so the numbers the application holds stay meaningful.
#include <cstring>

#include "xwin32/layer.h"

namespace {

std::map<std::string, Atom> g_atoms;
std::map<Atom, std::string> g_atom_names;
uint32_t g_next_atom = 100;

}  // namespace

extern "C" {

Atom XInternAtom(Display*, const char* name, Bool only_if_exists) {
  std::lock_guard lock(g_mu);
  const std::string key = name != nullptr ? name : "";
  if (auto it = g_atoms.find(key); it != g_atoms.end()) return it->second;
  if (only_if_exists != 0 || name == nullptr) return 0;
  const Atom atom = g_next_atom++;
  g_atoms.emplace(key, atom);
  g_atom_names.emplace(atom, key);
  return atom;
}

char* XGetAtomName(Display*, Atom atom) {
  std::lock_guard lock(g_mu);
  auto it = g_atom_names.find(atom);
  if (it == g_atom_names.end()) return nullptr;
  // Released by the caller with XFree, which is free().
  char* copy = static_cast<char*>(std::malloc(it->second.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, it->second.c_str(), it->second.size() + 1);
  return copy;
}

}  // extern "C"
