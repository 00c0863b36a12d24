// vktm --version: the program name and the build's version.
#include <gtest/gtest.h>

#include "vktm_process.h"
#include "vktm_version.h"

TEST(Version, PrintsTheProgramNameAndVersion) {
    const VktmRun run = RunVktm({"--version"});
    EXPECT_EQ(run.out, "vktm " VKTM_VERSION_TEXT "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}
