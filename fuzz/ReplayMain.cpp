// SPDX-License-Identifier: GPL-3.0-or-later
// Runs fuzz inputs through a target without libFuzzer, so every compiler and every build can
// replay the seed corpus and the saved findings: each argument is a file or a directory of
// files (dot files skipped). Exits non-zero when an argument cannot be read or nothing ran; a
// fault in the target crashes it (or is reported by the sanitizers) like under the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool Run(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> inDir;
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                // Dot files keep an empty directory in git; they are not inputs.
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
                    inDir.push_back(entry.path());
                }
            }
            std::sort(inDir.begin(), inDir.end());
            files.insert(files.end(), inDir.begin(), inDir.end());
        } else {
            files.push_back(arg);
        }
    }
    int one = 1;
    char* name = argv[0];
    char** args = &name;
    LLVMFuzzerInitialize(&one, &args);
    std::size_t done = 0;
    for (const auto& file : files) {
        if (!Run(file)) {
            return 1;
        }
        ++done;
    }
    std::fprintf(stderr, "replay: %zu inputs ran\n", done);
    return done == 0 ? 1 : 0;
}
