#pragma once
// The one font of every window and dialog. The layouts are fixed pixel
// places made for the SimSun face 12 pixels high, whose Latin letters are
// 6 pixels wide; a wider face pushes labels under their edits. So: SimSun
// where installed, then AR PL UMing (a CJK face with SimSun's metrics,
// Debian's fonts-arphic-uming), then a narrow sans (Liberation Sans Narrow,
// fonts-liberation) in which the English and the shipped texts still fit.

#include <QFont>

namespace mv {

QFont WindowFont(int pixelSize);

} // namespace mv
