#pragma once

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

// A window's control found by its object name, as a user's script would find
// it; a missing one fails the test.
template <typename T>
T* Control(const QObject& root, const char* name)
{
    T* found = root.findChild<T*>(QLatin1String(name));
    if (!found)
        ADD_FAILURE() << "no control named " << name;
    return found;
}
