// The C entry points of the alpha-shape library "libalphashape64.so": the
// contract between the binding (kovra_alphashape), our own build of the
// library (routing/alphashape64/) and the test fakes. Plain C so that any
// library exporting these two names can be loaded. No exception and no
// signal crosses it: a failure is a negative status.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The interface version the caller asks for: Init returns 1 for it only.
#define ALPHASHAPE_VERSION 100

// CreateAlphaShape results.
#define ALPHASHAPE_OK 0
// More edges than io[0]: the first io[0] were written.
#define ALPHASHAPE_TRUNCATED 1
// Failures (nothing usable was written, io[1] = 0).
#define ALPHASHAPE_BAD_ARGUMENT (-1)     // n < 0, a null pointer, io[0] < 0
#define ALPHASHAPE_NOT_FINITE (-2)       // a coordinate or the radius is not a finite number
#define ALPHASHAPE_INTERNAL_ERROR (-3)   // the computation failed (memory, geometry kernel)

// 1 when the library serves version; anything else means not usable.
typedef int32_t (*alphashape_init_t)(int32_t version);

// The boundary of the alpha shape of n points xy[2k], xy[2k + 1] (the
// x, y pairs of n TFloatPoints), as edges between point indices.
//  - radius > 0: the radius of the alpha disc, in coordinate units;
//    radius = 0: the library chooses it (ours: twice the median length of
//    the Delaunay edges); alpha is the caller's value and is not used.
//  - io[0]: capacity of pairs in edges; io[1] receives the number written.
//  - pairs: io[0] pairs {i, j} of 0-based point indices, 2 int32_t each.
// Each edge runs with the shape's interior on its left; the edges come ring
// by ring, each ring simple and in order (the j of one edge is the i of
// the next), outer rings counter-clockwise and holes clockwise. Points at
// the same place count once (the lowest index stands for them).
typedef int32_t (*alphashape_create_t)(const double* xy, int32_t n, double alpha, double radius, int32_t* io,
                                       int32_t* pairs);

#ifdef ALPHASHAPE_DECLARE_EXPORTS
#define ALPHASHAPE_EXPORT __attribute__((visibility("default")))
int32_t Init(int32_t version) ALPHASHAPE_EXPORT;
int32_t CreateAlphaShape(const double* xy, int32_t n, double alpha, double radius, int32_t* io,
                         int32_t* pairs) ALPHASHAPE_EXPORT;
#endif

#ifdef __cplusplus
}
#endif
