// An integer option read as atoi reads it (the leading integer part, 0
// without digits), with values past the range of int clamped instead of
// undefined: how sorvex and its companions read -epochs and -maxtrain.
#ifndef SORVEX_CLAMPED_INT_H
#define SORVEX_CLAMPED_INT_H

int clamped_int(const char *s);

#endif
