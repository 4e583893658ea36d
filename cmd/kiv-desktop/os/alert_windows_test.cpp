// alert() under Windows, read back from another process as a user would see
// it: the box with its title and whole message, Chinese included, a text
// that has a zero character or bytes that are not UTF-8 still shown, and
// control characters shown as escapes.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/kiv-desktop/os/alert.h"
#include "internal/foundation/fs.h"
#include "internal/foundation/win32.h"
#include "tests/support/arg_record.h"
#include "tests/support/child.h"
#include "tests/support/poll.h"

namespace kiv::desktop {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

HWND findBox(const std::wstring& title, std::chrono::milliseconds timeout) {
  HWND box = nullptr;
  kivtest::pollUntil(
      timeout, [&] { return (box = FindWindowW(L"#32770", title.c_str())) != nullptr; }, 20ms);
  return box;
}

std::wstring messageOf(HWND box) {
  std::vector<wchar_t> text(64 * 1024);
  const UINT n = GetDlgItemTextW(box, 0xFFFF, text.data(), static_cast<int>(text.size()));
  return std::wstring(text.data(), n);
}

// The box as it is on the screen, as a 24-bit BMP file.
bool saveScreenshot(HWND box, const std::filesystem::path& file) {
  // The box may not have painted itself yet: have it paint now (the paint
  // messages are sent to its thread and answered before this returns).
  RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  DWORD_PTR ignored;
  SendMessageTimeoutW(box, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &ignored);
  RECT r;
  if (!GetWindowRect(box, &r)) return false;
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  SelectObject(memory, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  std::vector<char> pixels(static_cast<size_t>(stride) * static_cast<size_t>(height));
  const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!copied || rows != height) return false;

  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return out.good();
}

TEST(AlertWindowsTest, ShowsBothTextsWholeAndReturnsWhenDismissed) {
  const std::string tag = std::to_string(GetCurrentProcessId());
  struct Case {
    const char* name;
    std::string title;
    std::string message;
    std::wstring shownTitle;
    std::wstring shownMessage;
    const char* screenshot;
  };
  const Case cases[] = {
      {"Chinese", "Kiv 启动失败 " + tag,
       "kiv 服务启动后退出：exit status 1\n\n最后的输出：\n监听 127.0.0.1:30141 失败",
       L"Kiv 启动失败 " + std::wstring(tag.begin(), tag.end()),
       L"kiv 服务启动后退出：exit status 1\n\n最后的输出：\n监听 127.0.0.1:30141 失败",
       "alert.bmp"},
      {"zero character and bytes that are not UTF-8", "无法打开\0浏览器 "s + tag,
       "请手动访问：\xff\xfe http://[::1]:30141\0 end"s,
       L"无法打开\uFFFD浏览器 " + std::wstring(tag.begin(), tag.end()),
       L"请手动访问：\uFFFD\uFFFD http://[::1]:30141\uFFFD end", "alert-mended.bmp"},
      // A right-to-left override would show the line reversed; the
      // service's colours, bell and carriage return are shown as escapes.
      {"control characters", "Kiv 异常退出 " + tag,
       "\x1B[31m监听失败\x1B[0m\a 50%\rdone\r\n"
       "a\tb\x7F c\xC2\x85 \xE2\x80\xAE" "exe.txt \xE2\x81\xA6isolated\xE2\x81\xA9",
       L"Kiv 异常退出 " + std::wstring(tag.begin(), tag.end()),
       L"\\x1B[31m监听失败\\x1B[0m\\x07 50%\\x0Ddone\r\n"
       L"a\tb\\x7F c\\u0085 \\u202Eexe.txt \\u2066isolated\\u2069",
       "alert-escaped.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kivtest::ChildOptions options;
    options.args = {kivtest::hexBytes(c.title), kivtest::hexBytes(c.message)};
    Result<std::unique_ptr<kivtest::Child>> child =
        kivtest::Child::start(kivtest::builtProgram(ALERT_PROBE_PROGRAM), options);
    ASSERT_TRUE(child.ok()) << child.error().message();

    HWND box = findBox(c.shownTitle, 30s);
    ASSERT_NE(box, nullptr) << "no message box came up";
    EXPECT_EQ(fromWide(messageOf(box)), fromWide(c.shownMessage));
    EXPECT_FALSE(child.value()->wait(0ms).has_value()) << "alert returned with the box up";
    EXPECT_TRUE(saveScreenshot(
        box, pathFromUtf8(kivtest::builtProgram(std::string(KIV_BINARY_DIR) + "/screenshots/" +
                                                c.screenshot))));

    ASSERT_TRUE(PostMessageW(box, WM_COMMAND, IDOK, 0));
    EXPECT_EQ(child.value()->wait(20s), std::optional<int>(0));
  }
}

// A log-off while a box is up: the request closes it, and alert returns as
// if the user had dismissed it.
TEST(AlertWindowsTest, ARequestToEndClosesTheBox) {
  StopRequest request;
  std::atomic<bool> returned{false};
  std::thread shower([&] {
    alert("Kiv 关闭测试", "会话正在结束", &request);
    returned = true;
  });
  HWND box = findBox(L"Kiv 关闭测试", 30s);
  EXPECT_NE(box, nullptr);
  request.post(StopSignal::termination);
  kivtest::pollUntil(10s, [&] { return returned.load(); });
  EXPECT_TRUE(returned) << "the box stayed up";
  if (!returned && box != nullptr) PostMessageW(box, WM_COMMAND, IDOK, 0);
  shower.join();
}

}  // namespace
}  // namespace kiv::desktop
