# Boost.Asio and Boost.Beast, from Debian's libboost-dev headers.
# For the mingw-w64 build /usr/include must not be on the include path (it would
# pull in glibc's headers), so a folder holding only a link to the Boost headers
# stands in for it.
find_path(KIV_BOOST_HEADERS boost/version.hpp
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT KIV_BOOST_HEADERS)
  message(FATAL_ERROR "Boost headers not found: apt-get install libboost-dev")
endif()

# kiv_boost: link it to use Asio or Beast. Asio's non-template code is compiled
# once, in kiv_boost itself (BOOST_ASIO_SEPARATE_COMPILATION), instead of in
# every unit that includes Asio: that took a quarter of each such unit's time.
# The definitions are PUBLIC so that every unit that sees Asio's headers sees
# the same ones: a unit without BOOST_ASIO_SEPARATE_COMPILATION would define
# Asio's functions inline a second time. Beast stays header-only: its
# implementation unit (boost/beast/src.hpp, with WebSocket, zlib and the test
# stream) costs more than the two units that use Beast would save.
add_library(kiv_boost STATIC ${PROJECT_SOURCE_DIR}/internal/boost/asio_impl.cpp)
if(CMAKE_CROSSCOMPILING)
  set(_boost_shim ${CMAKE_BINARY_DIR}/boost-shim)
  file(MAKE_DIRECTORY ${_boost_shim})
  file(CREATE_LINK ${KIV_BOOST_HEADERS}/boost ${_boost_shim}/boost SYMBOLIC)
  target_include_directories(kiv_boost SYSTEM PUBLIC ${_boost_shim})
else()
  target_include_directories(kiv_boost SYSTEM PUBLIC ${KIV_BOOST_HEADERS})
endif()
# BOOST_SYSTEM_USE_UTF8: Windows system messages come out in UTF-8, not the ANSI code page.
target_compile_definitions(kiv_boost PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW
  BOOST_SYSTEM_USE_UTF8 BOOST_ASIO_SEPARATE_COMPILATION)
if(WIN32)
  target_link_libraries(kiv_boost PUBLIC ws2_32 mswsock)
else()
  target_link_libraries(kiv_boost PUBLIC Threads::Threads)
endif()
