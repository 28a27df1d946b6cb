/*
 * Builds the shared window font: a list of family names tried in order, at the given pixel height.
 */
#include "client/ui/window_font.h"

#include <QStringList>

namespace mv {

QFont WindowFont(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral(u"宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"),
                      QStringLiteral("Liberation Sans Narrow")});
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace mv
