// Reading ASX playlists (and the older "[Reference]" files served under the same names), which
// the engine has no reader for.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace platform::qt::asx {

struct Ref {
    QString address;
    bool playlist = false;  // another ASX document (an <entryref>)
};

// By the address alone: .asx, .wax and .wvx.
bool IsAsxAddress(const QString& address);
// By the start of a document, whatever the server called it.
bool IsAsxDocument(const QByteArray& head);
// Every reference in document order; within an entry the refs are alternatives, so the first
// that opens wins either way. Relative references resolve against base. References that would
// reach local files are dropped: a document from the network must not open them.
QList<Ref> Read(const QByteArray& document, const QUrl& base);

}  // namespace platform::qt::asx
