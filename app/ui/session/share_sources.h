#pragma once
// The screens and windows this desk can share, as the native display-media binding lists
// them, and the thumbnail of one of them.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QVariantList>
#include <optional>
#include <vector>

namespace fv {

struct ShareSource {
    QString id;    // the binding's source id; a screen's id is the input helper's display id
    QString label; // "Entire screen", "Screen 2", or the window's title
    bool screen = false;
    QByteArray thumbnail; // image bytes; empty when none came with the listing
};

// One record per entry of the binding's "sources" list, in list order; entries without an id
// are left out.
std::vector<ShareSource> shareSources(const QVariantList& sources);

// Asks the binding for screens and windows with 256 x 144 thumbnails. Fails with a StateError
// when the binding cannot list them.
QCoro::Task<std::vector<ShareSource>> listShareSources();

// The thumbnail of one source at 256 x 144; empty when there is none or the binding fails.
QCoro::Task<QByteArray> shareThumbnail(QString sourceId);

} // namespace fv
