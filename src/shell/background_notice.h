#pragma once

namespace brokerly::shell {

// True the first time ever that the window is hidden into the tray, so that
// the notice saying sync goes on there comes once. Remembered by a marker
// file beside settings.json, which keeps only the settings themselves. When
// the marker cannot be made at all the notice comes again next time rather
// than never.
bool claim_background_notice();

}
