// Finding the service executable: beside the launcher (its own location with
// symbolic links resolved), in its bin directory, in an application bundle's
// Resources/bin, and finally on the program search path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/foundation/error.h"
#include "internal/foundation/program_search.h"

namespace kiv::desktop {

/// The error of findKiv when the service is nowhere.
inline constexpr std::string_view kKivNotFound =
    "找不到 kiv 可执行文件：请把 kiv（Windows 下是 kiv.exe）放到 kiv-desktop 同目录或它的 bin/ "
    "下，或加入 PATH";

/// The six places where the service may sit for a launcher in `dir`, in the
/// order they are tried: kiv.exe and kiv in dir, in dir/bin, and in
/// dir/../Resources/bin.
std::vector<std::string> kivCandidates(std::string_view dir);

/// The service executable to run: the first of kivCandidates() of the running
/// executable's directory (symbolic links in its path resolved) that exists, is not a directory and is not the launcher's own file, else
/// "kiv" found on the program search path, else the error kKivNotFound.
Result<std::string> findKiv();

/// findKiv for a launcher whose executable path is `executablePath` (an error
/// when it could not be determined: only the search path is tried then).
Result<std::string> findKivFrom(const Result<std::string>& executablePath);

}  // namespace kiv::desktop
