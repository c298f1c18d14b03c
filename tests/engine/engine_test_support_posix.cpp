#include "engine/engine_test_support.h"

namespace tarnwick::test {

std::string search_path_of_the_tools() {
    return "/usr/bin:/bin";
}

}  // namespace tarnwick::test
