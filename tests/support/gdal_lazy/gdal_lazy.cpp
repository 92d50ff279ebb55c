// Test support: the GDAL C functions the tests call, each opening GDAL at its
// first call. The test programs link this instead of GDAL itself: GDAL and
// its hundred and more libraries cost every process about a fifth of a second
// to load, and most test cases, each a process of its own, never call it.
//
// A test that calls a GDAL function not listed here fails to link
// ("undefined reference to OGR_..."): add its line, with the parameter types
// of its declaration in GDAL's header (the compiler checks them against it).
#include <dlfcn.h>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cstdio>
#include <cstdlib>

namespace {

// GDAL's own function Name, from the library the tests were built against.
void* GdalSymbol(const char* Name) {
  // The handle is a function-local static, so the library is opened once, by whichever wrapper is
  // called first, and C++ makes that first initialization safe when several threads reach it
  // together. RTLD_NOW resolves all of GDAL's own references at load time, so a broken
  // installation fails here with dlerror's message rather than at a later call.
  static void* const lib = [] {
    void* h = ::dlopen(KOVRA_GDAL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      std::fprintf(stderr, "gdal_lazy: cannot load %s: %s\n", KOVRA_GDAL_SONAME, ::dlerror());
      // A wrapper has no way to report a load failure through GDAL's own return types, so the test
      // process ends here with the message on stderr instead of going on with a null handle.
      std::abort();
    }
    return h;
  }();
  // Looking the name up in this handle searches GDAL and its dependencies, so it finds GDAL's
  // definition rather than the same-named wrapper below.
  void* f = ::dlsym(lib, Name);
  // A null result means the loaded library lacks this function, for example one newer than that
  // library. Calling through null would crash without naming the function, so it aborts here with
  // the name.
  if (!f) {
    std::fprintf(stderr, "gdal_lazy: %s has no %s\n", KOVRA_GDAL_SONAME, Name);
    std::abort();
  }
  // Each KOVRA_GDAL_CALL expansion stores this pointer in its own static, so GdalSymbol runs once
  // per wrapped name.
  return f;
}

}  // namespace

// The real function, looked up once.
#define KOVRA_GDAL_CALL(Name)                                                     \
  ([] {                                                                           \
    static const auto f = reinterpret_cast<decltype(&::Name)>(GdalSymbol(#Name)); \
    return f;                                                                     \
  }())

extern "C" {

// Each wrapper has the exact signature of GDAL's declaration. A wrong parameter type would clash
// with that extern "C" declaration and fail to compile. The first call of any wrapper loads GDAL,
// and every later call goes through the cached pointer.
void* CPLGetErrorHandlerUserData() { return KOVRA_GDAL_CALL(CPLGetErrorHandlerUserData)(); }
void CPLPopErrorHandler() { KOVRA_GDAL_CALL(CPLPopErrorHandler)(); }
// The handler a0 is a function of the test program and is passed on unchanged, so GDAL calls it
// directly.
void CPLPushErrorHandler(CPLErrorHandler a0) { KOVRA_GDAL_CALL(CPLPushErrorHandler)(a0); }
void CPLPushErrorHandlerEx(CPLErrorHandler a0, void* a1) { KOVRA_GDAL_CALL(CPLPushErrorHandlerEx)(a0, a1); }
// A test that passes &CPLQuietErrorHandler to CPLPushErrorHandler gets this wrapper's address.
// GDAL then calls the wrapper, which forwards each error to GDAL's own quiet handler.
void CPLQuietErrorHandler(CPLErr a0, CPLErrorNum a1, const char* a2) {
  KOVRA_GDAL_CALL(CPLQuietErrorHandler)(a0, a1, a2);
}
// Registers GDAL's drivers. GDALOpenEx can only recognise a file format after this call.
void GDALAllRegister() { KOVRA_GDAL_CALL(GDALAllRegister)(); }
void GDALClose(GDALDatasetH a0) { KOVRA_GDAL_CALL(GDALClose)(a0); }
OGRLayerH GDALDatasetGetLayer(GDALDatasetH a0, int a1) { return KOVRA_GDAL_CALL(GDALDatasetGetLayer)(a0, a1); }
OGRLayerH GDALDatasetGetLayerByName(GDALDatasetH a0, const char* a1) {
  return KOVRA_GDAL_CALL(GDALDatasetGetLayerByName)(a0, a1);
}
GDALDriverH GDALGetDatasetDriver(GDALDatasetH a0) { return KOVRA_GDAL_CALL(GDALGetDatasetDriver)(a0); }
const char* GDALGetDriverShortName(GDALDriverH a0) { return KOVRA_GDAL_CALL(GDALGetDriverShortName)(a0); }
// a1 holds the GDAL_OF_* open flags. a2 to a4 are null-terminated string lists, or null for none:
// allowed drivers, open options and sibling files.
GDALDatasetH GDALOpenEx(const char* a0, unsigned int a1, const char* const* a2, const char* const* a3,
                        const char* const* a4) {
  return KOVRA_GDAL_CALL(GDALOpenEx)(a0, a1, a2, a3, a4);
}
void OCTDestroyCoordinateTransformation(OGRCoordinateTransformationH a0) {
  KOVRA_GDAL_CALL(OCTDestroyCoordinateTransformation)(a0);
}
OGRCoordinateTransformationH OCTNewCoordinateTransformation(OGRSpatialReferenceH a0, OGRSpatialReferenceH a1) {
  return KOVRA_GDAL_CALL(OCTNewCoordinateTransformation)(a0, a1);
}
int OCTTransform(OGRCoordinateTransformationH a0, int a1, double* a2, double* a3, double* a4) {
  return KOVRA_GDAL_CALL(OCTTransform)(a0, a1, a2, a3, a4);
}
const char* OGRGeometryTypeToName(OGRwkbGeometryType a0) { return KOVRA_GDAL_CALL(OGRGeometryTypeToName)(a0); }
int OGR_FD_GetFieldCount(OGRFeatureDefnH a0) { return KOVRA_GDAL_CALL(OGR_FD_GetFieldCount)(a0); }
OGRFieldDefnH OGR_FD_GetFieldDefn(OGRFeatureDefnH a0, int a1) { return KOVRA_GDAL_CALL(OGR_FD_GetFieldDefn)(a0, a1); }
OGRwkbGeometryType OGR_FD_GetGeomType(OGRFeatureDefnH a0) { return KOVRA_GDAL_CALL(OGR_FD_GetGeomType)(a0); }
// Features returned by OGR_L_GetNextFeature belong to the caller and are released here.
void OGR_F_Destroy(OGRFeatureH a0) { KOVRA_GDAL_CALL(OGR_F_Destroy)(a0); }
const char* OGR_F_GetFieldAsString(OGRFeatureH a0, int a1) { return KOVRA_GDAL_CALL(OGR_F_GetFieldAsString)(a0, a1); }
OGRGeometryH OGR_F_GetGeometryRef(OGRFeatureH a0) { return KOVRA_GDAL_CALL(OGR_F_GetGeometryRef)(a0); }
const char* OGR_F_GetStyleString(OGRFeatureH a0) { return KOVRA_GDAL_CALL(OGR_F_GetStyleString)(a0); }
int OGR_F_IsFieldSetAndNotNull(OGRFeatureH a0, int a1) { return KOVRA_GDAL_CALL(OGR_F_IsFieldSetAndNotNull)(a0, a1); }
const char* OGR_Fld_GetNameRef(OGRFieldDefnH a0) { return KOVRA_GDAL_CALL(OGR_Fld_GetNameRef)(a0); }
int OGR_Fld_GetPrecision(OGRFieldDefnH a0) { return KOVRA_GDAL_CALL(OGR_Fld_GetPrecision)(a0); }
OGRFieldSubType OGR_Fld_GetSubType(OGRFieldDefnH a0) { return KOVRA_GDAL_CALL(OGR_Fld_GetSubType)(a0); }
OGRFieldType OGR_Fld_GetType(OGRFieldDefnH a0) { return KOVRA_GDAL_CALL(OGR_Fld_GetType)(a0); }
int OGR_Fld_GetWidth(OGRFieldDefnH a0) { return KOVRA_GDAL_CALL(OGR_Fld_GetWidth)(a0); }
OGRwkbGeometryType OGR_GT_Flatten(OGRwkbGeometryType a0) { return KOVRA_GDAL_CALL(OGR_GT_Flatten)(a0); }
// GDAL takes ownership of a1, so the caller must not destroy it after this succeeds.
OGRErr OGR_G_AddGeometryDirectly(OGRGeometryH a0, OGRGeometryH a1) {
  return KOVRA_GDAL_CALL(OGR_G_AddGeometryDirectly)(a0, a1);
}
void OGR_G_AddPoint_2D(OGRGeometryH a0, double a1, double a2) { KOVRA_GDAL_CALL(OGR_G_AddPoint_2D)(a0, a1, a2); }
int OGR_G_Contains(OGRGeometryH a0, OGRGeometryH a1) { return KOVRA_GDAL_CALL(OGR_G_Contains)(a0, a1); }
// a3 is the byte count of the buffer a0. On success *a2 receives a new geometry that the caller
// must destroy with OGR_G_DestroyGeometry.
OGRErr OGR_G_CreateFromWkb(const void* a0, OGRSpatialReferenceH a1, OGRGeometryH* a2, int a3) {
  return KOVRA_GDAL_CALL(OGR_G_CreateFromWkb)(a0, a1, a2, a3);
}
OGRGeometryH OGR_G_CreateGeometry(OGRwkbGeometryType a0) { return KOVRA_GDAL_CALL(OGR_G_CreateGeometry)(a0); }
void OGR_G_DestroyGeometry(OGRGeometryH a0) { KOVRA_GDAL_CALL(OGR_G_DestroyGeometry)(a0); }
// *a1 receives a string allocated by GDAL. The caller frees it with VSIFree, below.
OGRErr OGR_G_ExportToWkt(OGRGeometryH a0, char** a1) { return KOVRA_GDAL_CALL(OGR_G_ExportToWkt)(a0, a1); }
int OGR_G_GetGeometryCount(OGRGeometryH a0) { return KOVRA_GDAL_CALL(OGR_G_GetGeometryCount)(a0); }
OGRGeometryH OGR_G_GetGeometryRef(OGRGeometryH a0, int a1) { return KOVRA_GDAL_CALL(OGR_G_GetGeometryRef)(a0, a1); }
OGRwkbGeometryType OGR_G_GetGeometryType(OGRGeometryH a0) { return KOVRA_GDAL_CALL(OGR_G_GetGeometryType)(a0); }
int OGR_G_GetPointCount(OGRGeometryH a0) { return KOVRA_GDAL_CALL(OGR_G_GetPointCount)(a0); }
double OGR_G_GetX(OGRGeometryH a0, int a1) { return KOVRA_GDAL_CALL(OGR_G_GetX)(a0, a1); }
double OGR_G_GetY(OGRGeometryH a0, int a1) { return KOVRA_GDAL_CALL(OGR_G_GetY)(a0, a1); }
void OGR_G_SetPoint_2D(OGRGeometryH a0, int a1, double a2, double a3) {
  KOVRA_GDAL_CALL(OGR_G_SetPoint_2D)(a0, a1, a2, a3);
}
int OGR_G_WkbSize(OGRGeometryH a0) { return KOVRA_GDAL_CALL(OGR_G_WkbSize)(a0); }
const char* OGR_GetFieldSubTypeName(OGRFieldSubType a0) { return KOVRA_GDAL_CALL(OGR_GetFieldSubTypeName)(a0); }
const char* OGR_GetFieldTypeName(OGRFieldType a0) { return KOVRA_GDAL_CALL(OGR_GetFieldTypeName)(a0); }
// A nonzero a1 asks GDAL to count the features by reading them when the driver has no stored
// count. It returns -1 when it cannot count them.
GIntBig OGR_L_GetFeatureCount(OGRLayerH a0, int a1) { return KOVRA_GDAL_CALL(OGR_L_GetFeatureCount)(a0, a1); }
OGRFeatureDefnH OGR_L_GetLayerDefn(OGRLayerH a0) { return KOVRA_GDAL_CALL(OGR_L_GetLayerDefn)(a0); }
const char* OGR_L_GetName(OGRLayerH a0) { return KOVRA_GDAL_CALL(OGR_L_GetName)(a0); }
OGRFeatureH OGR_L_GetNextFeature(OGRLayerH a0) { return KOVRA_GDAL_CALL(OGR_L_GetNextFeature)(a0); }
OGRSpatialReferenceH OGR_L_GetSpatialRef(OGRLayerH a0) { return KOVRA_GDAL_CALL(OGR_L_GetSpatialRef)(a0); }
void OGR_L_ResetReading(OGRLayerH a0) { KOVRA_GDAL_CALL(OGR_L_ResetReading)(a0); }
// Fills in the EPSG authority code for a0 when GDAL recognises the definition. OSRGetAuthorityCode
// can then read it back.
OGRErr OSRAutoIdentifyEPSG(OGRSpatialReferenceH a0) { return KOVRA_GDAL_CALL(OSRAutoIdentifyEPSG)(a0); }
OGRSpatialReferenceH OSRClone(OGRSpatialReferenceH a0) { return KOVRA_GDAL_CALL(OSRClone)(a0); }
void OSRDestroySpatialReference(OGRSpatialReferenceH a0) { KOVRA_GDAL_CALL(OSRDestroySpatialReference)(a0); }
// As with OGR_G_ExportToWkt, the string in *a1 belongs to the caller and is freed with VSIFree.
OGRErr OSRExportToWkt(OGRSpatialReferenceH a0, char** a1) { return KOVRA_GDAL_CALL(OSRExportToWkt)(a0, a1); }
const char* OSRGetAuthorityCode(OGRSpatialReferenceH a0, const char* a1) {
  return KOVRA_GDAL_CALL(OSRGetAuthorityCode)(a0, a1);
}
const char* OSRGetAuthorityName(OGRSpatialReferenceH a0, const char* a1) {
  return KOVRA_GDAL_CALL(OSRGetAuthorityName)(a0, a1);
}
OGRErr OSRImportFromEPSG(OGRSpatialReferenceH a0, int a1) { return KOVRA_GDAL_CALL(OSRImportFromEPSG)(a0, a1); }
OGRErr OSRImportFromMICoordSys(OGRSpatialReferenceH a0, const char* a1) {
  return KOVRA_GDAL_CALL(OSRImportFromMICoordSys)(a0, a1);
}
// *a1 is advanced past the text that was parsed, so the caller passes a copy of its pointer.
OGRErr OSRImportFromWkt(OGRSpatialReferenceH a0, char** a1) { return KOVRA_GDAL_CALL(OSRImportFromWkt)(a0, a1); }
int OSRIsLocal(OGRSpatialReferenceH a0) { return KOVRA_GDAL_CALL(OSRIsLocal)(a0); }
OGRErr OSRSetFromUserInput(OGRSpatialReferenceH a0, const char* a1) {
  return KOVRA_GDAL_CALL(OSRSetFromUserInput)(a0, a1);
}
OGRSpatialReferenceH OSRNewSpatialReference(const char* a0) { return KOVRA_GDAL_CALL(OSRNewSpatialReference)(a0); }
void OSRSetAxisMappingStrategy(OGRSpatialReferenceH a0, OSRAxisMappingStrategy a1) {
  KOVRA_GDAL_CALL(OSRSetAxisMappingStrategy)(a0, a1);
}
// Releases memory allocated by GDAL, such as the WKT strings above, with GDAL's own allocator.
void VSIFree(void* a0) { KOVRA_GDAL_CALL(VSIFree)(a0); }

}  // extern "C"
