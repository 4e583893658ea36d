# Boost.Asio and Boost.Beast are used header-only, from Debian's libboost-dev.
# For the mingw-w64 build /usr/include must not be on the include path (it would
# pull in glibc's headers), so a folder holding only a link to the Boost headers
# stands in for it.
find_path(KIV_BOOST_HEADERS boost/version.hpp
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT KIV_BOOST_HEADERS)
  message(FATAL_ERROR "Boost headers not found: apt-get install libboost-dev")
endif()

add_library(kiv_boost INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(_boost_shim ${CMAKE_BINARY_DIR}/boost-shim)
  file(MAKE_DIRECTORY ${_boost_shim})
  file(CREATE_LINK ${KIV_BOOST_HEADERS}/boost ${_boost_shim}/boost SYMBOLIC)
  target_include_directories(kiv_boost SYSTEM INTERFACE ${_boost_shim})
else()
  target_include_directories(kiv_boost SYSTEM INTERFACE ${KIV_BOOST_HEADERS})
endif()
# BOOST_SYSTEM_USE_UTF8: Windows system messages come out in UTF-8, not the ANSI code page.
target_compile_definitions(kiv_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW
  BOOST_SYSTEM_USE_UTF8)
if(WIN32)
  target_link_libraries(kiv_boost INTERFACE ws2_32 mswsock)
else()
  target_link_libraries(kiv_boost INTERFACE Threads::Threads)
endif()
