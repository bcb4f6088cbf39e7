// `papyra mcp` as the assistant starts it: a process that answers on
// standard output, keeps Qt Gui unloaded, and ends when its input closes.
#include "app/cli_fixture.h"

#include <QFile>
#include <gtest/gtest.h>

#include <memory>

using namespace papyra;
using namespace papyra::testing;

TEST_F(Cli, McpServesOverStdioWithoutQtGuiAndEndsWhenInputCloses) {
    std::unique_ptr<QProcess> p(start({"mcp"}));
    p->write(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\nnonsense\n");
    QByteArray out;
    while (out.count('\n') < 2 && p->waitForReadyRead(10000)) out += p->readAllStandardOutput();
    const QList<QByteArray> lines = out.split('\n');
    ASSERT_EQ(lines.size(), 3) << out.toStdString();
    EXPECT_TRUE(lines[0].contains(R"("protocolVersion":"2025-06-18")")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(R"("code":-32700)")) << lines[1].toStdString();

    // Still running after the bad line, and without the window's libraries.
    ASSERT_EQ(p->state(), QProcess::Running);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(p->processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Core")) << "the maps are not what this test expects";
    EXPECT_FALSE(mapped.contains("libQt6Gui"));
    EXPECT_FALSE(mapped.contains("libQt6Widgets"));

    p->closeWriteChannel();
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(p->exitCode(), 0);
    EXPECT_EQ(p->readAllStandardOutput(), "");
    EXPECT_EQ(p->readAllStandardError(), "");
}
