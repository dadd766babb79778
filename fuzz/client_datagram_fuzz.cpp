// placeholder until the intake lands
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t)
{
    return 0;
}
