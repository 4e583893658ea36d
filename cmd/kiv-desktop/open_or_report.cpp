// Opens the service in the browser, or tells the user where to go when that
// fails. Portable, for the launch.
#include "cmd/kiv-desktop/open_or_report.h"

namespace kiv::desktop {

int openOrReport(const std::string& address, const LaunchEffects& effects) {
  Result<void> opened = effects.openBrowser(address);
  if (opened.ok()) return 0;
  effects.alert("无法打开浏览器", "请手动访问：" + address + "\n\n" + opened.error().message());
  return 1;
}

}  // namespace kiv::desktop
