// Prints what a shell shortcut (.lnk) holds, one "name: value" line each:
// target, arguments, working directory and icon (path,index). Exit code 1
// with the reason on standard error when the file cannot be read as one.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "internal/foundation/console.h"
#include "internal/foundation/error.h"
#include "internal/foundation/win32.h"

namespace {

// Releases a COM interface pointer.
template <typename T>
class ComPtr {
 public:
  // Runs when describe returns by any path, early error returns included; the pointer is still
  // null if the call meant to fill it failed.
  ~ComPtr() {
    if (p_) p_->Release();
  }
  // Hands out the raw slot for a COM call to fill. Whatever it held is overwritten without a
  // Release, so call it only on an empty pointer.
  T** out() { return &p_; }
  T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
};

kiv::Error comError(const char* call, HRESULT hr) {
  return kiv::windowsError(call, static_cast<unsigned long>(hr));
}

// COM must already be initialized on the calling thread. The first failing call ends the work, and
// the lines gathered so far are dropped.
kiv::Result<std::string> describe(const std::wstring& path) {
  ComPtr<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.out()));
  if (FAILED(hr)) return comError("CoCreateInstance", hr);
  ComPtr<IPersistFile> file;
  // Both pointers refer to the same shell link object, so what Load reads through this one is what
  // the getters on `link` return.
  hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()));
  if (FAILED(hr)) return comError("QueryInterface", hr);
  hr = file->Load(path.c_str(), STGM_READ);
  if (FAILED(hr)) return comError("IPersistFile::Load", hr);

  // Shared by all four getters, so each text must be appended to `out` before the next call
  // overwrites it.
  wchar_t buffer[INFOTIPSIZE];
  std::string out;
  // SLGP_RAWPATH keeps environment variables in the target unexpanded, such as %windir%.
  hr = link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH);
  if (FAILED(hr)) return comError("GetPath", hr);
  out += "target: " + kiv::fromWide(buffer) + "\n";
  hr = link->GetArguments(buffer, INFOTIPSIZE);
  if (FAILED(hr)) return comError("GetArguments", hr);
  out += "arguments: " + kiv::fromWide(buffer) + "\n";
  hr = link->GetWorkingDirectory(buffer, MAX_PATH);
  if (FAILED(hr)) return comError("GetWorkingDirectory", hr);
  out += "directory: " + kiv::fromWide(buffer) + "\n";
  int index = 0;
  hr = link->GetIconLocation(buffer, MAX_PATH, &index);
  if (FAILED(hr)) return comError("GetIconLocation", hr);
  out += "icon: " + kiv::fromWide(buffer) + "," + std::to_string(index) + "\n";
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    kiv::writeStderr("usage: shortcut_info FILE.lnk\n");
    return 2;
  }
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) {
    kiv::writeStderr(comError("CoInitializeEx", hr).message() + "\n");
    return 1;
  }
  kiv::Result<std::string> info = describe(argv[1]);
  // Must follow describe, whose interface pointers are released by its return; `info` holds only
  // text or an error.
  CoUninitialize();
  if (!info.ok()) {
    kiv::writeStderr(info.error().message() + "\n");
    return 1;
  }
  kiv::writeStdout(info.value());
  return 0;
}
