// Boost.Asio's compiled part, built once for every program that uses Asio.
// All of them are compiled with BOOST_ASIO_SEPARATE_COMPILATION (the kiv_boost
// target in cmake/Boost.cmake sets it), so only this unit holds Asio's
// non-template code instead of each of them. Both systems.
#include <utility>  // Boost 1.74's Asio uses std::exchange without it (GCC 12, C++20).

#include <boost/asio/impl/src.hpp>
