// --version of every program of the build: its name and the build's version, nothing else.
#include <gtest/gtest.h>

#include "vktm_process.h"
#include "vktm_version.h"

namespace {

struct Program {
    const char* name;
    const char* path;
};

TEST(Version, EachProgramPrintsItsNameAndTheBuildsVersion) {
    const Program programs[] = {
        {"vktm", VKTM_PATH},
        {"vktm-sim", VKTM_SIM_PATH},
#ifdef VKTM_GUI_PATH
        {"vktm-gui", VKTM_GUI_PATH},
#endif
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const VktmRun run = RunProgram(p.path, {"--version"});
        EXPECT_EQ(run.out, std::string(p.name) + " " VKTM_VERSION_TEXT "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

}  // namespace
