// The metrics file of a collection run: a monitor's own parser takes it, the values read back,
// and the time of the last run that booked everything survives runs that did not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "collect_metrics.h"
#include "test_support.h"

namespace {

// Maps each sample's "name{labels}" to its value by splitting at the last space; empty and '#'
// lines are skipped.
std::map<std::string, std::string> Samples(const std::string& path) {
    std::map<std::string, std::string> samples;  // "name{labels}" -> value
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t blank = line.rfind(' ');
        samples[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return samples;
}

// The first line's name holds a space, quotes and a backslash to exercise label escaping; drained
// and outbox figures are fixed.
CollectRunFigures Figures(bool everything, std::time_t finished) {
    CollectRunFigures run;
    run.drained.booked = 4;
    run.drained.refused = 1;
    run.lines.push_back({"食堂 \"一楼\"\\西", 20, 1, 2, 3, 0, 1});
    run.lines.push_back({"shop", 5, 0, 0, 0, 7, 2});
    run.outboxRecords = 3;
    run.outboxOldest = finished - 3600;
    run.runSeconds = 12.5;
    run.finished = finished;
    run.bookedEverything = everything;
    return run;
}

// Writes a complete run, then an incomplete one ten minutes later, to the same path.
TEST(CollectMetrics, ParsedBackAndTheLastCompleteRunKept) {
    testsupport::ScratchFolder scratch;
    const std::string path = (scratch.Path() / "vktm-collect.prom").string();
    ASSERT_FALSE(WriteCollectMetrics(path, Figures(true, 1'700'000'000)));
    ASSERT_FALSE(WriteCollectMetrics(path, Figures(false, 1'700'000'600)));

    const std::string promtool = "/usr/bin/promtool";
    // The external parser runs only where promtool is installed; otherwise the values are checked
    // by reading the file back here.
    if (access(promtool.c_str(), X_OK) == 0) {
        const std::string check = promtool + " check metrics < '" + path + "' 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0) << check;
    } else {
        std::cout << promtool << " is not installed (Debian package prometheus): the text is "
                  << "read back here alone, not by a monitor's parser\n";
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // the exporter reads it as another user

    const auto s = Samples(path);
    const std::string canteen = "{line=\"食堂 \\\"一楼\\\"\\\\西\"}";
    EXPECT_EQ(s.at("vktm_collect_records_booked" + canteen), "20");
    EXPECT_EQ(s.at("vktm_collect_records_already_booked" + canteen), "1");
    EXPECT_EQ(s.at("vktm_collect_records_refused" + canteen), "2");
    EXPECT_EQ(s.at("vktm_collect_records_to_outbox" + canteen), "3");
    EXPECT_EQ(s.at("vktm_collect_records_left_on_terminals{line=\"shop\"}"), "7");
    EXPECT_EQ(s.at("vktm_collect_terminals_failed{line=\"shop\"}"), "2");
    EXPECT_EQ(s.at("vktm_collect_outbox_drained_records{result=\"booked\"}"), "4");
    EXPECT_EQ(s.at("vktm_collect_outbox_drained_records{result=\"refused\"}"), "1");
    EXPECT_EQ(s.at("vktm_collect_outbox_records"), "3");
    // outboxOldest is one hour before finished, so the age is 3600.
    EXPECT_EQ(s.at("vktm_collect_outbox_oldest_age_seconds"), "3600");
    // Run seconds are written with three decimals: 12.5 becomes 12.500.
    EXPECT_EQ(s.at("vktm_collect_run_seconds"), "12.500");
    EXPECT_EQ(s.at("vktm_collect_last_run_timestamp_seconds"), "1700000600");
    // bookedEverything false is written as 0; the last run's timestamp is the second write's.
    EXPECT_EQ(s.at("vktm_collect_run_booked_everything"), "0");
    // The second run did not book everything: the first one's end stands.
    EXPECT_EQ(s.at("vktm_collect_last_complete_run_timestamp_seconds"), "1700000000");
    // Nothing but the file is left in the folder.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.Path()))
        ++files;
    // Only the metrics file remains, so writing leaves no other file in the folder.
    EXPECT_EQ(files, 1);
}

// With only an incomplete run written, the complete-run sample is absent and LastCompleteRun finds
// none.
TEST(CollectMetrics, NoCompleteRunYetHasNoSuchSample) {
    testsupport::ScratchFolder scratch;
    const std::string path = (scratch.Path() / "m.prom").string();
    ASSERT_FALSE(WriteCollectMetrics(path, Figures(false, 1'700'000'000)));
    EXPECT_EQ(Samples(path).count("vktm_collect_last_complete_run_timestamp_seconds"), 0u);
    EXPECT_FALSE(LastCompleteRun(path));
}

}  // namespace
