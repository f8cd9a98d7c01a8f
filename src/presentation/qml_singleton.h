#pragma once

#include <QJSEngine>

// One instance for the whole process, shared by C++ and every QML engine.
template<typename T>
T *processSingleton()
{
    static T *const instance = new T(nullptr);
    return instance;
}

// What a QML_SINGLETON's create() answers: the process's instance, which no engine may delete.
template<typename T>
T *sharedWithQml()
{
    T *instance = processSingleton<T>();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}
