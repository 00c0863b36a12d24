// dbtest_cluster start|stop POINTER_FILE: the PostgreSQL cluster that one ctest run shares.
// POINTER_FILE holds the cluster's folder.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "dbtest/db_fixture.h"

namespace fs = std::filesystem;

namespace {

// Stops and removes the cluster a pointer file names, if any.
void StopNamed(const fs::path& pointer) {
    std::ifstream in(pointer);
    std::string folder;
    if (!std::getline(in, folder) || folder.empty())
        return;
    in.close();
    std::error_code ec;
    if (fs::exists(fs::path(folder) / "data" / "postmaster.pid", ec)) {
        dbtest::PostgresCluster cluster = dbtest::PostgresCluster::Attach(folder);
        cluster.Stop();
    }
    fs::remove_all(folder, ec);
    fs::remove(pointer, ec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "start" && std::string(argv[1]) != "stop")) {
        std::cerr << "usage: dbtest_cluster start|stop POINTER_FILE\n";
        return 2;
    }
    const fs::path pointer = argv[2];
    try {
        // A cluster left behind by an interrupted run goes first.
        StopNamed(pointer);
        if (std::string(argv[1]) == "stop")
            return 0;
        dbtest::PostgresCluster cluster;
        fs::create_directories(pointer.parent_path());
        std::ofstream(pointer) << cluster.Folder().string() << "\n";
        cluster.Release();
        std::cout << "cluster running in " << cluster.Folder() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
