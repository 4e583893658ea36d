/*
 * Checks the finished Windows programs by mapping them as data, turning what they hold into lines
 * of text and comparing those with literal expected text. ExeImage owns a mapping and gives out
 * its headers and resource bytes; the bytes point into the mapping, so the image has to outlive
 * them. Helpers that query an activation context put a failure into the text, such as "(error 5)",
 * so it shows up in the comparison along with everything else. The KivDesktopExe fixture opens the
 * launcher anew for each of its tests, and one separate test opens the two other programs itself.
 * The programs have to be built into the test program's folder before the tests run.
 */
#ifndef _WIN32
#error "exe_resources_windows_test.cpp is for Windows builds"
#endif

// Reads kiv-desktop.exe back the way Windows does: the image headers, the
// import table, the manifest through an activation context, the version record
// and the icon group, whose PNG images are decoded with WIC; and the manifest
// and version record of the two programs that ship with it.

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/foundation/error.h"
#include "internal/foundation/scope_guard.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/lexpath.h"
#include "internal/foundation/text.h"
#include "internal/foundation/win32.h"

namespace kiv::desktop {
namespace {

using Microsoft::WRL::ComPtr;
using Bytes = std::span<const unsigned char>;

// No padding and lowercase digits: 0 gives "0x0". The longest result, "0xffffffff", takes 11 of
// the 16 bytes with its NUL.
std::string hex(uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(n));
  return buf;
}

/// kiv-desktop.exe: CMake puts every program of the build in one folder.
std::wstring kivDesktopPath() {
  const Result<std::string> self = executablePath();
  // Without the test program's own path only the bare name is left, and finding the file is up to
  // the search Windows does for it. If that fails too, SetUp reports the load error.
  if (!self.ok()) return L"kiv-desktop.exe";
  return toWide(WindowsPath::join({WindowsPath::dir(self.value()), "kiv-desktop.exe"}));
}

// Lets a unique_ptr own the module. remove_pointer_t strips the pointer from HMODULE because
// unique_ptr adds it back, so the stored pointer is the handle itself.
struct ModuleFree {
  void operator()(HMODULE m) const { FreeLibrary(m); }
};
using ModuleHandle = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

/// The executable mapped as an image, for reading only: nothing of it runs.
class ExeImage {
 public:
  static Result<ExeImage> open(const std::wstring& path) {
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (m == nullptr) {
      return Error("LoadLibraryExW " + fromWide(path) + ": error " + std::to_string(GetLastError()));
    }
    // The handle gets its owner here. ExeImage can be moved but not copied because of it, so the
    // mapping is freed once, however the Result is passed on.
    return ExeImage(ModuleHandle(m));
  }

  // The handle with its marker bits intact, as the resource functions expect it. To read bytes of
  // the image use base() instead.
  HMODULE module() const { return module_.get(); }

  /// The mapped image; the low bits of a data-file module handle only mark its kind.
  const unsigned char* base() const {
    // Clears the two lowest bits, so a handle 0x140000002 gives the address 0x140000000. Mappings
    // start on far coarser boundaries, so no real address bit is lost.
    return reinterpret_cast<const unsigned char*>(reinterpret_cast<uintptr_t>(module_.get()) &
                                                  ~uintptr_t{3});
  }

  const IMAGE_NT_HEADERS64* headers() const {
    // e_lfanew is the offset of the PE header from the start of the image. Neither signature is
    // checked here; IsA64BitGuiProgram does that. The 64-bit layout is assumed: in a 32-bit image
    // the data directories lie at other offsets.
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(base() + dos->e_lfanew);
  }

  /// One resource's bytes, or an error naming what is missing.
  Result<Bytes> resource(LPCWSTR type, LPCWSTR name) const {
    // FindResourceW takes the name before the type, the reverse of this method's parameters.
    HRSRC found = FindResourceW(module(), name, type);
    if (found == nullptr) return Error("FindResourceW: error " + std::to_string(GetLastError()));
    HGLOBAL loaded = LoadResource(module(), found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data == nullptr) return Error("LoadResource: error " + std::to_string(GetLastError()));
    // The span is a view of the mapping, with nothing to unlock or free. It stays valid as long as
    // the module is loaded, also when the ExeImage is moved.
    return Bytes(static_cast<const unsigned char*>(data), SizeofResource(module(), found));
  }

 private:
  explicit ExeImage(ModuleHandle m) : module_(std::move(m)) {}
  // Set by open() after its null check, so it is null only in an object that has been moved from.
  ModuleHandle module_;
};

// Googletest makes a new fixture object for every test, so no mapping is shared between tests, and
// each is freed with its fixture.
class KivDesktopExe : public testing::Test {
 protected:
  // The image is opened here and not in a constructor because ASSERT macros need a function
  // returning void. When the assertion fails, the test body is skipped, so the tests may use exe_
  // without checking it.
  void SetUp() override {
    Result<ExeImage> opened = ExeImage::open(path_);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    exe_.emplace(std::move(opened).value());
  }

  // Kept next to the mapping because activation contexts and the version API open the file by path
  // themselves.
  const std::wstring path_ = kivDesktopPath();
  // Optional because ExeImage has no default constructor and the file is opened only in SetUp.
  std::optional<ExeImage> exe_;
};

// --- image headers and imports ---------------------------------------------

TEST_F(KivDesktopExe, IsA64BitGuiProgram) {
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(exe_->base());
  // Fatal, because headers() follows an offset stored in this DOS header, which means nothing if
  // the signature is wrong. The same goes for the PE signature below and the fields after it.
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const IMAGE_NT_HEADERS64* nt = exe_->headers();
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);  // PE32+
  // With the GUI subsystem Windows opens no console window when the program starts.
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

/// The DLLs the image names in its import and delay-import tables.
std::vector<std::string> importedDLLs(const ExeImage& exe) {
  std::vector<std::string> names;
  // The table addresses are RVAs, offsets from the start of the image as it is laid out in memory,
  // so adding base() is enough to reach them.
  const IMAGE_OPTIONAL_HEADER64& opt = exe.headers()->OptionalHeader;
  const IMAGE_DATA_DIRECTORY& imports = opt.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // A zero address means that the image has no such table.
  if (imports.VirtualAddress != 0) {
    auto d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(exe.base() + imports.VirtualAddress);
    // The table has no count; a descriptor with a zero Name ends it. The names are copied into
    // strings, so the list does not depend on the image afterwards.
    for (; d->Name != 0; ++d) names.emplace_back(reinterpret_cast<const char*>(exe.base() + d->Name));
  }
  // A delay-loaded DLL is looked for only at the first call into it. If it were missing, the
  // program would still start and fail later, so these names have to be checked as well.
  const IMAGE_DATA_DIRECTORY& delayed = opt.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  if (delayed.VirtualAddress != 0) {
    auto d = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(exe.base() + delayed.VirtualAddress);
    for (; d->DllNameRVA != 0; ++d) {
      names.emplace_back(reinterpret_cast<const char*>(exe.base() + d->DllNameRVA));
    }
  }
  return names;
}

// Linked statically, the program must not need the compiler's runtime DLLs
// (libwinpthread-1, libstdc++-6, libgcc_s_seh-1), which a user's machine does
// not have: every DLL it imports has to be one of the system directory's.
TEST_F(KivDesktopExe, ImportsOnlyWindowsSystemDLLs) {
  std::vector<std::string> names = importedDLLs(*exe_);
  // An empty list would let the loop below pass without having checked anything.
  ASSERT_FALSE(names.empty());
  std::wstring system(MAX_PATH, L'\0');
  // The call returns the length without the NUL, so resizing cuts the buffer to the path. On
  // failure it returns 0, and the empty string is caught by the next assertion.
  system.resize(GetSystemDirectoryW(system.data(), MAX_PATH));
  ASSERT_FALSE(system.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::u16string wide = utf8ToUtf16(name);
    // wchar_t is 16 bits wide on Windows, so the UTF-16 units carry over one to one.
    std::wstring file = system + L"\\" + std::wstring(wide.begin(), wide.end());
    // Looks only for a file of that name; the DLL is not loaded. EXPECT lets the loop go on and
    // report every missing DLL.
    EXPECT_TRUE(GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
        << name << " is not in " << fromWide(system);
  }
}

// --- which resources -------------------------------------------------------

std::string resourceId(LPCWSTR id) {
  // A numeric id is passed in place of the pointer, so it must be told apart before anything is
  // read through it. RT_MANIFEST gives "24", while a named resource gives its name, such as "APP".
  return IS_INTRESOURCE(id) ? std::to_string(reinterpret_cast<uintptr_t>(id)) : fromWide(id);
}

/// Every resource as "type name", one line per language version.
std::vector<std::string> listResources(HMODULE m) {
  // State for the three nested callbacks below. They have to be lambdas without captures to
  // convert to C function pointers, so they reach it through the LONG_PTR parameter. It can live
  // on the stack because the enumeration is over when the outer call returns.
  struct Walk {
    HMODULE module;
    std::vector<std::string> lines;
    std::string type;
    std::string name;
  } walk{m, {}, {}, {}};
  // Goes from types to names to languages. The return values are not looked at: an enumeration
  // that fails leaves lines out, and the caller's comparison shows that.
  EnumResourceTypesW(
      m,
      [](HMODULE mod, LPWSTR type, LONG_PTR param) -> BOOL {
        auto w = reinterpret_cast<Walk*>(param);
        w->type = resourceId(type);
        EnumResourceNamesW(
            mod, type,
            [](HMODULE mod, LPCWSTR type, LPWSTR name, LONG_PTR param) -> BOOL {
              auto w = reinterpret_cast<Walk*>(param);
              w->name = resourceId(name);
              EnumResourceLanguagesW(
                  mod, type, name,
                  [](HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR param) -> BOOL {
                    auto w = reinterpret_cast<Walk*>(param);
                    // A resource present in two languages adds the same line twice, so a second
                    // manifest in another language still shows up as an extra "24 1".
                    w->lines.push_back(w->type + " " + w->name);
                    // TRUE asks for the next entry; FALSE would end the enumeration early.
                    return TRUE;
                  },
                  param);
              return TRUE;
            },
            param);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&walk));
  return walk.lines;
}

// The icon images (type 3) belong to the icon group APP (14); then the
// version record (16) and the manifest (24). One of each: a second manifest,
// say a toolchain's default one, would leave it to chance which one counts.
TEST_F(KivDesktopExe, CarriesTheManifestTheVersionRecordAndTheIconGroup) {
  // The order counts in this comparison as well. A resource directory keeps its numeric ids in
  // ascending order, so types come as 3, 14, 16, 24 and the images as 1 to 6.
  const std::vector<std::string> want = {"3 1",   "3 2",  "3 3",  "3 4",  "3 5",
                                         "3 6",   "14 APP", "16 1", "24 1"};
  EXPECT_EQ(listResources(exe_->module()), want);
}

// --- manifest --------------------------------------------------------------

struct ActCtxRelease {
  // CreateActCtxW reports failure as INVALID_HANDLE_VALUE, which is not null, so a unique_ptr
  // would pass it to this deleter. The tests therefore check the handle before wrapping it.
  void operator()(HANDLE h) const { ReleaseActCtx(h); }
};
using ActCtxHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, ActCtxRelease>;

std::string actCtxSetting(HANDLE ctx, const wchar_t* ns, const wchar_t* name) {
  wchar_t value[256] = {};
  SIZE_T written = 0;
  // The context is named explicitly, with no flags, so it need not be activated on this thread. A
  // value that does not fit the 256 characters fails the query and comes out as error text.
  if (!QueryActCtxSettingsW(0, ctx, ns, name, value, std::size(value), &written)) {
    return "(error " + std::to_string(GetLastError()) + ")";
  }
  return fromWide(value);
}

std::string guidText(const GUID& g) {
  wchar_t buf[64];
  // The text is 38 characters plus the NUL, so it fits the buffer. Its hex digits are uppercase,
  // hence the lowercasing to match the expected ids.
  StringFromGUID2(g, buf, std::size(buf));
  return kiv::lowerAscii(fromWide(buf));
}

/// The operating systems the manifest declares, as "{guid}" texts.
std::vector<std::string> supportedOS(HANDLE ctx) {
  std::vector<std::string> ids;
  // Room for 15 elements even in the larger layout described below: 8 + 15 * 32 = 488 bytes. A
  // longer list fails the query and is returned as an error line.
  alignas(8) unsigned char buf[512] = {};
  SIZE_T written = 0;
  if (!QueryActCtxW(0, ctx, nullptr, CompatibilityInformationInActivationContext, buf, sizeof buf,
                    &written)) {
    ids.push_back("(error " + std::to_string(GetLastError()) + ")");
    return ids;
  }
  DWORD count;
  // The fields are copied out by offset rather than through the SDK's structure, because the
  // element size depends on the running system.
  std::memcpy(&count, buf, sizeof count);
  // Newer systems append a ULONGLONG MaxVersionTested to every element, which
  // also moves the array to an 8-byte boundary; the written size tells which.
  size_t first = sizeof(DWORD), stride = sizeof(GUID) + sizeof(DWORD);
  // For one element the short layout is 4 + 20 = 24 bytes and the long one 8 + 32 = 40. The extra
  // 12 bytes of an element are 4 of padding and the 8 of the ULONGLONG. With no elements the
  // choice does not matter.
  if (count != 0 && written == 8 + count * (stride + 12)) {
    first = 8;
    stride += 12;
  }
  // Stops at the bytes actually written even if the count promises more. In the long layout the
  // first element ends at 8 + 32 = 40, which is just allowed when 40 were written.
  for (DWORD i = 0; i < count && first + (i + 1) * stride <= written; ++i) {
    GUID id;
    DWORD type;
    std::memcpy(&id, buf + first + i * stride, sizeof id);
    std::memcpy(&type, buf + first + i * stride + sizeof id, sizeof type);
    // The array can also hold elements of other kinds than operating systems; they are skipped.
    if (type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) ids.push_back(guidText(id));
  }
  return ids;
}

std::string runLevel(HANDLE ctx) {
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION info = {};
  SIZE_T written = 0;
  if (!QueryActCtxW(0, ctx, nullptr, RunlevelInformationInActivationContext, &info, sizeof info,
                    &written)) {
    return "(error " + std::to_string(GetLastError()) + ")";
  }
  // Values other than the three named levels come out as "unspecified", which differs from the
  // expected text and fails the comparison.
  const char* level = info.RunLevel == ACTCTX_RUN_LEVEL_AS_INVOKER             ? "asInvoker"
                      : info.RunLevel == ACTCTX_RUN_LEVEL_HIGHEST_AVAILABLE    ? "highestAvailable"
                      : info.RunLevel == ACTCTX_RUN_LEVEL_REQUIRE_ADMIN        ? "requireAdministrator"
                                                                                : "unspecified";
  return std::string(level) + " uiAccess=" + (info.UiAccess ? "true" : "false");
}

/// The value of `key` in an encoded assembly identity
/// (name,key="value",...): the name for an empty key.
std::string identityPart(std::string_view identity, std::string_view key) {
  if (key.empty()) return std::string(identity.substr(0, identity.find(',')));
  // The leading comma and the trailing =" make the whole attribute name match, so a longer name
  // that merely ends in the key is not taken for it.
  const std::string start = "," + std::string(key) + "=\"";
  size_t from = identity.find(start);
  if (from == std::string_view::npos) return "(no " + std::string(key) + ")";
  from += start.size();
  // If the closing quote is missing, the length becomes huge and substr cuts it at the end of the
  // text.
  return std::string(identity.substr(from, identity.find('"', from) - from));
}

/// The assemblies the activation context depends on (the program's own
/// manifest, index 1, left out), each as its name and the major and minor
/// part of the version the system chose for it: the rest is the system's.
std::vector<std::string> dependencies(HANDLE ctx) {
  std::vector<std::string> found;
  // The paths the structure points to follow it in the same buffer.
  SIZE_T written = 0;
  // Called without a buffer just to learn the size needed, so its failure is expected and not
  // looked at.
  QueryActCtxW(0, ctx, nullptr, ActivationContextDetailedInformation, nullptr, 0, &written);
  // At least as large as the structure itself, so the cast below never refers to a buffer too
  // small for it, even if the size query gave 0.
  std::vector<unsigned char> whole(
      std::max<SIZE_T>(written, sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION)));
  if (!QueryActCtxW(0, ctx, nullptr, ActivationContextDetailedInformation, whole.data(),
                    whole.size(), &written)) {
    found.push_back("(error " + std::to_string(GetLastError()) + ")");
    return found;
  }
  const auto* detail =
      reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(whole.data());
  // Assembly indexes count from 1 and include the last, so a count of 2 means one dependency, at
  // index 2. The index is passed by address.
  for (DWORD index = 2; index <= detail->ulAssemblyCount; ++index) {
    SIZE_T need = 0;
    QueryActCtxW(0, ctx, &index, AssemblyDetailedInformationInActivationContext, nullptr, 0,
                 &need);
    std::vector<unsigned char> buffer(need);
    // A size of 0 means that the size query itself gave nothing to allocate. Either failure adds
    // an error line, and the loop goes on to the next assembly.
    if (need == 0 || !QueryActCtxW(0, ctx, &index, AssemblyDetailedInformationInActivationContext,
                                   buffer.data(), buffer.size(), &written)) {
      found.push_back("(error " + std::to_string(GetLastError()) + ")");
      continue;
    }
    const auto* assembly =
        reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
    const std::string identity = fromWide(assembly->lpAssemblyEncodedAssemblyIdentity);
    std::string version = identityPart(identity, "version");
    // For "6.0.19041.1" the dots searched for are at 1 and 3, so the first three characters,
    // "6.0", are kept. Without a second dot the result is npos, and the whole text stays,
    // including "(no version)".
    const size_t second = version.find('.', version.find('.') + 1);
    found.push_back(identityPart(identity, "") + " " + version.substr(0, second));
  }
  return found;
}

/// The text of the first <tag> element, or "(missing)".
std::string elementText(std::string_view xml, std::string_view tag) {
  // Matches only a start tag without attributes or namespace prefix, and returns the text as it
  // stands, with entities not decoded.
  std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  size_t from = xml.find(open);
  if (from == std::string_view::npos) return "(missing)";
  from += open.size();
  size_t to = xml.find(close, from);
  if (to == std::string_view::npos) return "(missing)";
  return std::string(xml.substr(from, to - from));
}

// Windows ignores a setting in the wrong XML namespace without a word, so the
// settings are read through an activation context, as the loader reads them,
// not by looking at the text.
TEST_F(KivDesktopExe, ManifestAsWindowsReadsIt) {
  // The raw text is needed only for the description; the other lines come from the activation
  // context.
  Result<Bytes> manifest = exe_->resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  std::string_view text(reinterpret_cast<const char*>(manifest.value().data()),
                        manifest.value().size());

  ACTCTXW request = {};
  request.cbSize = sizeof request;
  // Makes lpResourceName count, so the manifest is taken from that resource of the program in
  // lpSource.
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = path_.c_str();
  request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
  HANDLE created = CreateActCtxW(&request);
  ASSERT_NE(created, INVALID_HANDLE_VALUE) << "CreateActCtxW: error " << GetLastError();
  ActCtxHandle ctx(created);

  // Each setting is asked for in the namespace it was defined in: dpiAware in the 2005 one,
  // dpiAwareness and longPathAware in the 2016 one.
  const wchar_t* ns2005 = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
  const wchar_t* ns2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
  std::string got = "description: " + elementText(text, "description") + "\n";
  for (const std::string& id : supportedOS(ctx.get())) got += "supportedOS: " + id + "\n";
  got += "dpiAware: " + actCtxSetting(ctx.get(), ns2005, L"dpiAware") + "\n";
  got += "dpiAwareness: " + actCtxSetting(ctx.get(), ns2016, L"dpiAwareness") + "\n";
  got += "longPathAware: " + actCtxSetting(ctx.get(), ns2016, L"longPathAware") + "\n";
  got += "requestedExecutionLevel: " + runLevel(ctx.get()) + "\n";
  for (const std::string& d : dependencies(ctx.get())) got += "dependency: " + d + "\n";
  EXPECT_EQ(got,
            "description: Kiv agent harness\n"
            "supportedOS: {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\n"
            "dpiAware: true\n"
            "dpiAwareness: permonitorv2,system\n"
            "longPathAware: true\n"
            "requestedExecutionLevel: asInvoker uiAccess=false\n"
            "dependency: Microsoft.Windows.Common-Controls 6.0\n");
}

// --- version record --------------------------------------------------------

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

/// One node of a version record: a key, a text (type 1) or binary (type 0)
/// value, and child nodes.
struct VersionNode {
  // Counts the header, key, value and children, but not the padding before the next sibling.
  size_t length = 0;
  uint16_t type = 0;
  std::u16string key;
  // Points into the resource, so a tree must not outlive the image it was parsed from.
  Bytes value;
  std::vector<VersionNode> children;
};

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

/// Parses the node at `at`; `data` ends where the enclosing node ends. Every
/// offset is from the start of the resource, which is 4-byte aligned.
Result<VersionNode> parseVersionNode(Bytes data, size_t at) {
  const std::string where = "version node at " + std::to_string(at);
  // The header is three 16-bit words: the node's length, the value's length and the type.
  if (at + 6 > data.size()) return Error(where + ": header past the end");
  VersionNode node;
  node.length = le16(&data[at]);
  size_t valueLength = le16(&data[at + 2]);
  node.type = le16(&data[at + 4]);
  // The lower limit also keeps the child loop moving: a child of length 0 would leave the position
  // where it was.
  if (node.length < 6 || at + node.length > data.size()) {
    return Error(where + ": length " + std::to_string(node.length) + " past the end");
  }
  // Cut at this node's end but still starting where the resource starts. That keeps offsets and
  // their alignment valid in the recursion, while no child can reach past its parent.
  Bytes body = data.first(at + node.length);
  size_t p = at + 6;
  for (;;) {
    if (p + 2 > body.size()) return Error(where + ": key without its end");
    char16_t c = le16(&body[p]);
    p += 2;
    if (c == 0) break;
    node.key.push_back(c);
  }
  // The root shows the steps: 6 bytes of header and 32 of "VS_VERSION_INFO" with its NUL end at
  // 38, so the value starts at 40. Its 52 bytes end at 92, where the first child starts.
  p = align4(p);
  // A text value's length counts UTF-16 units, a binary one's bytes.
  size_t valueBytes = node.type == 1 ? valueLength * 2 : valueLength;
  if (p + valueBytes > body.size()) return Error(where + ": value past the end");
  node.value = body.subspan(p, valueBytes);
  p = align4(p + valueBytes);
  // What is left after the value is child nodes. Rounding up can put the position a little past
  // the end, which ends the loop too.
  while (p < body.size()) {
    Result<VersionNode> child = parseVersionNode(body, p);
    // One malformed node gives up the whole tree, and its message, with its own offset, is passed
    // up unchanged.
    if (!child.ok()) return child.error();
    p = align4(p + child.value().length);
    node.children.push_back(std::move(child).value());
  }
  return node;
}

/// The tree below the root, one node a line, indented by depth: text values
/// quoted up to their terminating NUL, binary ones as 16-bit hex words.
void describeVersionNodes(const std::vector<VersionNode>& nodes, int depth, std::string& out) {
  for (const VersionNode& n : nodes) {
    out += std::string(depth * 2, ' ') + utf16ToUtf8(n.key);
    if (n.type == 1 && !n.value.empty()) {
      std::u16string value;
      // The bound keeps an odd last byte from being read as half a unit. A value without a NUL
      // simply ends with its bytes.
      for (size_t i = 0; i + 1 < n.value.size() && le16(&n.value[i]) != 0; i += 2) {
        value.push_back(le16(&n.value[i]));
      }
      out += " = \"" + utf16ToUtf8(value) + "\"";
    } else if (n.type == 0 && !n.value.empty()) {
      out += " =";
      for (size_t i = 0; i + 1 < n.value.size(); i += 2) {
        char word[8];
        // The bytes 09 04 b0 04 come out as " 0409 04b0". Each word takes 6 of the 8 bytes with
        // its blank and NUL.
        std::snprintf(word, sizeof word, " %04x", le16(&n.value[i]));
        out += word;
      }
    }
    out += "\n";
    // Children follow their parent directly, two blanks further in, so the text keeps the order of
    // the record.
    describeVersionNodes(n.children, depth + 1, out);
  }
}

std::string describeFixedInfo(const VS_FIXEDFILEINFO& f) {
  auto version = [](DWORD ms, DWORD ls) {
    return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." +
           std::to_string(HIWORD(ls)) + "." + std::to_string(LOWORD(ls));
  };
  return "signature " + hex(f.dwSignature) + ", file " +
         version(f.dwFileVersionMS, f.dwFileVersionLS) + ", product " +
         version(f.dwProductVersionMS, f.dwProductVersionLS) + ", flags " + hex(f.dwFileFlags) +
         " of " + hex(f.dwFileFlagsMask) + ", os " + hex(f.dwFileOS) + ", type " +
         std::to_string(f.dwFileType) + ", subtype " + std::to_string(f.dwFileSubtype);
}

// Parses the raw resource and compares the whole tree, so an additional or misplaced entry fails
// the test as well.
TEST_F(KivDesktopExe, VersionRecord) {
  Result<Bytes> record = exe_->resource(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO));
  ASSERT_TRUE(record.ok()) << record.error().message();
  Result<VersionNode> root = parseVersionNode(record.value(), 0);
  ASSERT_TRUE(root.ok()) << root.error().message();
  EXPECT_EQ(utf16ToUtf8(root.value().key), "VS_VERSION_INFO");
  // The root has to cover the resource exactly, with no bytes left over behind it.
  EXPECT_EQ(root.value().length, record.value().size());

  // Fatal, because the copy below reads the full size of the structure.
  ASSERT_EQ(root.value().value.size(), sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, root.value().value.data(), sizeof fixed);
  // os 0x40004: VOS_NT_WINDOWS32; type 1: VFT_APP.
  EXPECT_EQ(describeFixedInfo(fixed),
            "signature 0xfeef04bd, file 2.6.0.0, product 2.6.0.0, flags 0x0 of 0x3f, "
            "os 0x40004, type 1, subtype 0");

  std::string tree;
  describeVersionNodes(root.value().children, 0, tree);
  // The table key 040904b0 and the two Translation words state the same language and code page.
  // Programs read the translation to find the table, so the two have to agree.
  EXPECT_EQ(tree,
            "StringFileInfo\n"
            "  040904b0\n"
            "    FileDescription = \"Kiv agent harness\"\n"
            "    FileVersion = \"2.6.0.0\"\n"
            "    ProductName = \"Kiv\"\n"
            "    ProductVersion = \"2.6.0.0\"\n"
            "VarFileInfo\n"
            "  Translation = 0409 04b0\n");
}

// What Explorer's file properties show comes from the version API, which
// must read the same record.
TEST_F(KivDesktopExe, VersionRecordThroughTheVersionAPI) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "GetFileVersionInfoSizeW: error " << GetLastError();
  // VerQueryValueW returns pointers into this buffer, so it has to live as long as value is used.
  std::vector<unsigned char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

  void* value = nullptr;
  UINT length = 0;
  // The path "\" stands for the root, whose value is the fixed part of the record.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(describeFixedInfo(*static_cast<const VS_FIXEDFILEINFO*>(value)),
            "signature 0xfeef04bd, file 2.6.0.0, product 2.6.0.0, flags 0x0 of 0x3f, "
            "os 0x40004, type 1, subtype 0");

  struct Case {
    const wchar_t* query;
    std::string want;
  };
  const Case cases[] = {
      {L"\\StringFileInfo\\040904b0\\FileDescription", "Kiv agent harness"},
      {L"\\StringFileInfo\\040904b0\\ProductName", "Kiv"},
      {L"\\StringFileInfo\\040904b0\\FileVersion", "2.6.0.0"},
      {L"\\StringFileInfo\\040904b0\\ProductVersion", "2.6.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fromWide(c.query));
    ASSERT_TRUE(VerQueryValueW(info.data(), c.query, &value, &length));
    // The text ends in a NUL, so the returned length is not needed to read it.
    EXPECT_EQ(fromWide(static_cast<const wchar_t*>(value)), c.want);
  }
}

// --- the programs beside it ------------------------------------------------

// The service and the setup's relaunch helper: named in Task Manager and file
// properties as Kiv's, and run as whoever starts them, with long paths.
TEST(KivProgramsBesideTheLauncher, CarryTheirManifestAndVersionRecord) {
  struct Case {
    const char* program;
    const char* description;
    WORD subsystem;
  };
  const Case cases[] = {
      {"kiv.exe", "Kiv local service", IMAGE_SUBSYSTEM_WINDOWS_CUI},
      {"kiv-relaunch.exe", "Kiv relaunch helper", IMAGE_SUBSYSTEM_WINDOWS_GUI},
  };
  // A fatal assertion leaves the whole test, so when the first program fails one, the second is
  // not looked at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const Result<std::string> self = executablePath();
    ASSERT_TRUE(self.ok()) << self.error().message();
    const std::wstring path =
        toWide(WindowsPath::join({WindowsPath::dir(self.value()), c.program}));
    Result<ExeImage> exe = ExeImage::open(path);
    ASSERT_TRUE(exe.ok()) << exe.error().message();
    EXPECT_EQ(exe.value().headers()->OptionalHeader.Subsystem, c.subsystem);
    // Just a version record and a manifest: an icon, or a second manifest, would add a line and
    // fail.
    const std::vector<std::string> resources = {"16 1", "24 1"};
    EXPECT_EQ(listResources(exe.value().module()), resources);

    Result<Bytes> manifest = exe.value().resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
    ASSERT_TRUE(manifest.ok()) << manifest.error().message();
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    HANDLE created = CreateActCtxW(&request);
    ASSERT_NE(created, INVALID_HANDLE_VALUE) << "CreateActCtxW: error " << GetLastError();
    ActCtxHandle ctx(created);
    std::string got =
        "description: " +
        elementText(std::string_view(reinterpret_cast<const char*>(manifest.value().data()),
                                     manifest.value().size()),
                    "description") +
        "\n";
    for (const std::string& id : supportedOS(ctx.get())) got += "supportedOS: " + id + "\n";
    got += "longPathAware: " +
           actCtxSetting(ctx.get(), L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                         L"longPathAware") +
           "\n";
    got += "requestedExecutionLevel: " + runLevel(ctx.get()) + "\n";
    EXPECT_EQ(got, "description: " + std::string(c.description) +
                       "\n"
                       "supportedOS: {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\n"
                       "longPathAware: true\n"
                       "requestedExecutionLevel: asInvoker uiAccess=false\n");

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "GetFileVersionInfoSizeW: error " << GetLastError();
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    std::string record = describeFixedInfo(*static_cast<const VS_FIXEDFILEINFO*>(value)) + "\n";
    for (const wchar_t* key : {L"FileDescription", L"ProductName", L"FileVersion",
                               L"ProductVersion"}) {
      const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
      record += fromWide(key) + ": ";
      // A missing text becomes "(missing)" so that the remaining keys are still read and one
      // comparison shows the whole record.
      record += VerQueryValueW(info.data(), query.c_str(), &value, &length)
                    ? fromWide(static_cast<const wchar_t*>(value))
                    : "(missing)";
      record += "\n";
    }
    EXPECT_EQ(record,
              "signature 0xfeef04bd, file 2.6.0.0, product 2.6.0.0, flags 0x0 of 0x3f, "
              "os 0x40004, type 1, subtype 0\n"
              "FileDescription: " +
                  std::string(c.description) +
                  "\n"
                  "ProductName: Kiv\n"
                  "FileVersion: 2.6.0.0\n"
                  "ProductVersion: 2.6.0.0\n");
  }
}

// --- icon group --------------------------------------------------------------

/// What one PNG image turns out to be, as a line of text.
std::string describePNG(Bytes png) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk, which comes first in a PNG.
  // Checking them here makes the fixed offsets below valid: width at 16, height at 20, depth at
  // 24, colour type at 25.
  if (png.size() < 33 || std::memcmp(png.data(), signature, 8) != 0 ||
      std::memcmp(png.data() + 12, "IHDR", 4) != 0) {
    return "not PNG";
  }
  auto be32 = [&](size_t at) {
    // PNG numbers are big-endian, unlike those le16 reads. The bytes are widened first because
    // shifting a promoted int by 24 could reach its sign bit.
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 |
           png[at + 3];
  };
  // Colour type 6 is RGBA; with 8-bit samples that is 32 bits a pixel.
  std::string line = "PNG " + std::to_string(be32(16)) + "x" + std::to_string(be32(20)) +
                     " depth " + std::to_string(png[24]) + " colour " + std::to_string(png[25]);

  // The header alone proves little: decode the whole image.
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  // COM has to be initialised on this thread already; the icon test does that. From here on the
  // first failure stays in hr and skips the later steps, so the line reports its code.
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory));
  if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
  if (SUCCEEDED(hr)) {
    // The stream reads the caller's memory without copying it, so the bytes must stay mapped until
    // decoding is done. The cast only satisfies the parameter type.
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
  }
  if (SUCCEEDED(hr)) {
    hr = factory->CreateDecoderFromStream(stream.Get(), nullptr,
                                          WICDecodeMetadataCacheOnDemand, &decoder);
  }
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
  UINT width = 0, height = 0;
  if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
  if (SUCCEEDED(hr)) {
    // Four bytes a pixel, 262144 for a 256x256 image. Starting with size_t keeps the product from
    // being computed in 32 bits.
    std::vector<BYTE> pixels(size_t{width} * height * 4);
    ComPtr<IWICFormatConverter> bgra;
    hr = factory->CreateFormatConverter(&bgra);
    if (SUCCEEDED(hr)) {
      hr = bgra->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                            nullptr, 0, WICBitmapPaletteTypeCustom);
    }
    if (SUCCEEDED(hr)) {
      // Copying the pixels is what forces the full decode, as the steps before may read no more
      // than the header. The pixels are then dropped; only success counts.
      hr = bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data());
    }
  }
  if (FAILED(hr)) return line + ", decoding failed: " + hex(static_cast<uint32_t>(hr));
  return line + ", decodes to " + std::to_string(width) + "x" + std::to_string(height);
}

#pragma pack(push, 2)
struct GroupIconEntry {  // GRPICONDIRENTRY
  BYTE width;            // 0 means 256
  BYTE height;
  BYTE colorCount;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytesInRes;
  // The number of the RT_ICON resource that holds the image, where an .ico file would have an
  // offset.
  WORD id;
};
#pragma pack(pop)
// Without the 2-byte packing the DWORD would pad the structure to 16 bytes, and every entry after
// the first would be read from the wrong place.
static_assert(sizeof(GroupIconEntry) == 14);

TEST_F(KivDesktopExe, IconGroupAPPHoldsSixPNGImages) {
  // describePNG needs COM for WIC. An already initialised thread also counts as success and still
  // needs its own CoUninitialize, which is why the guard is set up only after this check.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ScopeGuard uninit([] { CoUninitialize(); });

  Result<Bytes> group = exe_->resource(RT_GROUP_ICON, L"APP");
  ASSERT_TRUE(group.ok()) << group.error().message();
  Bytes g = group.value();
  ASSERT_GE(g.size(), 6u);
  EXPECT_EQ(le16(&g[0]), 0);  // reserved
  EXPECT_EQ(le16(&g[2]), 1);  // icons, not cursors
  size_t count = le16(&g[4]);
  // The size has to match the count exactly, 6 + 6 * 14 = 90 bytes for six images. It is fatal
  // because the loop below relies on it to stay within the group.
  ASSERT_EQ(g.size(), 6 + count * sizeof(GroupIconEntry));

  std::vector<std::string> got;
  for (size_t i = 0; i < count; ++i) {
    GroupIconEntry e;
    // Copied out because the resource is a plain run of bytes, with entries at 6, 20, 34 and so
    // on, where a DWORD need not be aligned.
    std::memcpy(&e, &g[6 + i * sizeof e], sizeof e);
    int width = e.width == 0 ? 256 : e.width, height = e.height == 0 ? 256 : e.height;
    std::string line = std::to_string(width) + "x" + std::to_string(height) + " " +
                       std::to_string(e.bitCount) + " bits, " + std::to_string(e.planes) +
                       " plane, ";
    Result<Bytes> image = exe_->resource(RT_ICON, MAKEINTRESOURCEW(e.id));
    if (!image.ok()) {
      // An image the group names but the program lacks becomes a line of its own, and the other
      // images are still described.
      got.push_back(line + "image " + std::to_string(e.id) + ": " + image.error().message());
      continue;
    }
    if (image.value().size() != e.bytesInRes) line += "size differs from the group's, ";
    line += describePNG(image.value());
    // The same bytes as Windows turns them into an icon handle.
    HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(image.value().data()),
                                          static_cast<DWORD>(image.value().size()), TRUE,
                                          0x00030000, width, height, LR_DEFAULTCOLOR);
    if (icon == nullptr) line += ", no icon from it";
    else DestroyIcon(icon);
    got.push_back(line);
  }

  std::vector<std::string> want;
  // The sizes are in the group's order, largest first. Each appears three times in a line, so the
  // group entry, the PNG header and the decoded image all have to agree.
  for (int size : {256, 128, 64, 48, 32, 16}) {
    std::string s = std::to_string(size) + "x" + std::to_string(size);
    want.push_back(s + " 32 bits, 1 plane, PNG " + s + " depth 8 colour 6, decodes to " + s);
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace kiv::desktop
