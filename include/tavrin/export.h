#ifndef TAVRIN_EXPORT_H
#define TAVRIN_EXPORT_H

// Marks what libTavrin exports: it is built with hidden visibility, so that its private
// helpers and the vector kernels of every target stay inside it.
#define TAVRIN_API __attribute__((visibility("default")))

#endif
