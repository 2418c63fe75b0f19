// libFuzzer's entry for one target; QV_FUZZ_BODY names the body (fuzz/targets/).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/targets/fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qvfuzz::QV_FUZZ_BODY(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
