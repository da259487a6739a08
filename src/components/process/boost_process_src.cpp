// Boost.Process v2 compiled once for the whole program.
#include <boost/process/v2/src.hpp>
