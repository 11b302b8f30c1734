/*
 * Opens shared modules and looks up their exported symbols, turning loader failures into Results
 * that read "<path>: <loader text>". module_entry chains module_dir, SharedModule::open and
 * symbol, and passes the first failure on unchanged. module_dir reads /proc/self/exe, and
 * module_dir_for picks between the build tree's module folder and the installed lib folder. The
 * build must define OVK_BUILD_TREE and OVK_BUILD_MODULE_DIR.
 */
#include "base/shared_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/os_error.hpp"

#ifndef OVK_BUILD_TREE
#error "OVK_BUILD_TREE must name the build tree"
#endif
#ifndef OVK_BUILD_MODULE_DIR
#error "OVK_BUILD_MODULE_DIR must name the build tree's module folder"
#endif

namespace base {

namespace {

// "<path>: <the loader's text>"; the loader often names the path itself already.
std::string loader_failure(const std::string& path) {
  const char* raw = dlerror();
  const std::string text = raw ? raw : "unknown loader failure";
  // The path is not added a second time when the loader's text already begins with it.
  if (text.starts_with(path + ": ")) return text;
  return path + ": " + text;
}

}  // namespace

Result<SharedModule> SharedModule::open(const std::string& path) {
  // Bound now, so that a missing symbol fails here and not in the middle of a command;
  // never unloaded, so that no object it made can outlive its code.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return fail(loader_failure(path));
  return SharedModule(path, handle);
}

SharedModule::SharedModule(SharedModule&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {}

SharedModule& SharedModule::operator=(SharedModule&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedModule::~SharedModule() {
  if (handle_) dlclose(handle_);
}

Result<void*> SharedModule::symbol(const char* name) const {
  // Clears any earlier loader message, so that loader_failure reports the one dlsym leaves; a null
  // address counts as missing.
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) return fail(loader_failure(path_));
  return address;
}

std::string module_dir_for(std::string_view exe, std::string_view tree, std::string_view tree_modules) {
  // With tree "/b/t", exe "/b/t/bin/x" gives the tree's modules, but "/b/tx/x" does not, since the
  // character after the prefix is not '/'; "/usr/bin/x" gives "/usr/lib/orvane-kestrune".
  if (!tree.empty() && exe.size() > tree.size() && exe.starts_with(tree) && exe[tree.size()] == '/') {
    return std::string(tree_modules);
  }
  return (std::filesystem::path(exe).parent_path().parent_path() / "lib" / "orvane-kestrune").string();
}

Result<std::string> module_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_at("/proc/self/exe", ec.value()));
  return module_dir_for(exe.string(), OVK_BUILD_TREE, OVK_BUILD_MODULE_DIR);
}

Result<ModuleEntry> module_entry(const std::string& file, const char* entry) {
  auto dir = module_dir();
  if (!dir) return fail(dir.error());
  std::string path = *dir + "/" + file;
  auto module = SharedModule::open(path);
  if (!module) return fail(module.error());
  auto address = module->symbol(entry);
  if (!address) return fail(address.error());
  // The module closes when this function returns, but RTLD_NODELETE keeps it mapped, so the
  // address stays valid.
  return ModuleEntry{std::move(path), *address};
}

}  // namespace base
