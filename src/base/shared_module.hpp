#pragma once
// A shared module the program opens on first use. Modules are found beside the program
// only, never through an environment variable or the current folder: a module path from
// outside would choose the code this process runs. An opened module stays mapped for the
// rest of the process (objects it made may outlive every handle to it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base {

class SharedModule {
 public:
  // Failure: "<path>: <the loader's text>".
  [[nodiscard]] static Result<SharedModule> open(const std::string& path);

  SharedModule(SharedModule&& other) noexcept;
  SharedModule& operator=(SharedModule&& other) noexcept;
  SharedModule(const SharedModule&) = delete;
  SharedModule& operator=(const SharedModule&) = delete;
  ~SharedModule();

  // The address of an exported symbol. Failure: "<path>: <the loader's text>".
  [[nodiscard]] Result<void*> symbol(const char* name) const;
  // An exported function as a pointer of type F (the caller names the type it declares).
  template <class F>
  [[nodiscard]] Result<F> function(const char* name) const {
    auto address = symbol(name);
    if (!address) return fail(address.error());
    return reinterpret_cast<F>(*address);
  }
  // Sets `out` to the exported function `name`; false with the loader's text in `error`
  // when there is none, so that a table of functions binds in one condition.
  template <class F>
  [[nodiscard]] bool bind(const char* name, F& out, std::string& error) const {
    auto f = function<F>(name);
    if (!f) {
      error = f.error();
      return false;
    }
    out = *f;
    return true;
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  SharedModule(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  void* handle_ = nullptr;
};

// The folder the program's modules are in: the build tree's module folder when the
// running executable lies inside the build tree it was built in, else
// <the executable's folder>/../lib/orvane-kestrune, as installed.
// Failure: "/proc/self/exe: <os error>".
[[nodiscard]] Result<std::string> module_dir();

// module_dir's rule for an executable at `exe` (absolute) and a build tree at `tree`
// whose modules are in `tree_modules`.
[[nodiscard]] std::string module_dir_for(std::string_view exe, std::string_view tree, std::string_view tree_modules);

// The address of `entry` in the module <module_dir()>/<file>, and that module's path.
// The module stays mapped after its handle goes (see above). Failure: module_dir's, or
// "<module path>: <the loader's text>".
struct ModuleEntry {
  std::string path;
  void* address = nullptr;
};
[[nodiscard]] Result<ModuleEntry> module_entry(const std::string& file, const char* entry);

// The table the C-linkage function `entry` of <module_dir()>/<file> returns, once its
// header (`abi`, `size`, `compiler`: the table's version, its size and the compiler where
// the module was built) matches this build's and `complete` holds for the rest. Failure:
// module_entry's, or "<module path>: built for another version of the program".
template <class Table>
[[nodiscard]] Result<const Table*> module_table(const std::string& file, const char* entry, std::uint32_t abi,
                                                bool (*complete)(const Table&)) {
  auto found = module_entry(file, entry);
  if (!found) return fail(found.error());
  const Table* table = reinterpret_cast<const Table* (*)()>(found->address)();
  if (!table || table->abi != abi || table->size != sizeof(Table) || !table->compiler ||
      std::string_view(table->compiler) != __VERSION__ || !complete(*table))
    return fail(found->path + ": built for another version of the program");
  return table;
}

}  // namespace base
