// The termination signals' handler: it never blocks and leaves errno as the
// interrupted code had it (tests/host/quit_signal_probe.cpp).
#include <gtest/gtest.h>

#include <QProcess>
#include <string>

namespace {

TEST(HostQuitSignal, AFullWakeUpSocketNeitherBlocksNorChangesErrno) {
    QProcess probe;
    probe.start(QStringLiteral(VANTLE_HOST_QUIT_SIGNAL_PROBE), {});
    ASSERT_TRUE(probe.waitForStarted(10000));
    const bool ended = probe.waitForFinished(20000);
    if (!ended) {
        probe.kill();
        probe.waitForFinished(5000);
    }
    const std::string out = probe.readAllStandardOutput().toStdString();
    ASSERT_TRUE(ended) << "the probe blocked in its signal handler: " << out;
    EXPECT_EQ(out, "socket full\nerrno kept\nmain loop ended 0\n");
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
}

}  // namespace
