// The floor for keeping a report when the reporter is asked to quit: writes
// SIZE bytes already in memory to a temporary file in FOLDER, syncs it, renames
// it and syncs the folder, the durability the pending file gets, and prints the
// milliseconds that took.
// Usage: write_sync_floor FOLDER SIZE_BYTES
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_sync_floor FOLDER SIZE_BYTES\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<char> data(std::strtoull(argv[2], nullptr, 10), 'x');
    const std::string temporary = folder + "/.floor.XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');

    const auto start = std::chrono::steady_clock::now();
    const int file = mkostemp(name.data(), O_CLOEXEC);
    size_t written = 0;
    while (file >= 0 && written < data.size()) {
        const ssize_t count = write(file, data.data() + written, data.size() - written);
        if (count <= 0)
            return 1;
        written += size_t(count);
    }
    if (file < 0 || fsync(file) != 0 || close(file) != 0 || rename(name.data(), (folder + "/floor.plist").c_str()) != 0)
        return 1;
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(directory);
    close(directory);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", milliseconds);
    return 0;
}
