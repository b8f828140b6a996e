// The text of one value in the sorvex text form, written into a char buffer:
// the vectors' text writer and the companion programs' record writers use it.
#ifndef SORVEX_VALUE_TEXT_H
#define SORVEX_VALUE_TEXT_H

// Room put_value_text() needs: the longest text is "-2.2250739e-308".
constexpr int kValueTextMax = 15;

// Writes x at p, a whole number of the 16-bit range as an integer (-0 as 0),
// any other value in scientific notation with 8 significant digits (printf's
// %.7e); returns the end of the text. p must have kValueTextMax bytes of room.
char *put_value_text(char *p, double x);

#endif
