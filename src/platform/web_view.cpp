/*
 * Checks a preview request by its scheme first, then compares it with the shown file once both
 * fragments are removed.
 */
#include "web_view.h"

namespace platform {

bool isAllowedPreviewRequest(const QUrl &url, const QUrl &document)
{
    if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
        return true;
    // With an empty or non-file document, only data: URIs pass.
    return !document.isEmpty() && document.isLocalFile()
        && url.adjusted(QUrl::RemoveFragment) == document.adjusted(QUrl::RemoveFragment);
}

} // namespace platform
