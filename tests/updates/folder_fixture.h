#pragma once
// Small helpers that lay out files, folders and links in a temporary folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fvtest {

inline void writeFile(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

inline void makeLink(const QString& target, const QString& link)
{
    QDir().mkpath(QFileInfo(link).path());
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

inline bool present(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// A folder install as a package lays it out: the bundle list and the files it names.
inline void layBundle(const QString& folder, const QStringList& files)
{
    QByteArray list = "# Farolivent bundle files v1\n";
    for (const QString& file : files) {
        writeFile(folder + u'/' + file, file.toUtf8());
        list += file.toUtf8() + '\n';
    }
    writeFile(folder + u"/.farolivent-files", list);
}

inline const QStringList bundleFiles{QStringLiteral("Farolivent"), QStringLiteral("farolivent-input"),
                                     QStringLiteral("lib/libfarolivent-core.so"),
                                     QStringLiteral("lib/libfarolivent-app.so")};

} // namespace fvtest
