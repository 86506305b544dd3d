#pragma once

#include <QApplication>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The application of a GUI suite that depends on the screen: one offscreen
// screen of `size` whose windows get frames, set up before the first test.
class ScreenEnvironment : public ::testing::Environment {
public:
    ScreenEnvironment(QSize size, const char* programName);
    void SetUp() override;
    void TearDown() override;

private:
    QSize Size;
    std::string Name;
    int Argc = 1;
    char* Argv[2] = {nullptr, nullptr};
    std::unique_ptr<QTemporaryDir> Config;
    std::unique_ptr<QApplication> App;
};
