// Writes a point through the installed library: a GeoJSON layer in memory
// (the writers, ICU's text layer) and a GPX file in longitude and latitude
// (GDAL's coordinate systems), then prints both.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "giswriter/kovra_giswriter.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    std::unique_ptr<kovra::TGISWriter> json = kovra::TGISWriter::GetGISObject(kovra::gfGeoJSON);
    json->epsg = 27700;
    json->StartHeader(1, kovra::otPoint);
    json->AddField("name", kovra::gfChar, 10, 0);
    json->AddPoint(530000, 180000, "\"Stra\xC3\x9F" "e\"");
    json->Close();
    std::cout << json->GeoJSON << "\n";
    std::unique_ptr<kovra::TGISWriter> gpx = kovra::TGISWriter::GetGISObject(kovra::gfGPX);
    gpx->FileName = argv[1];
    gpx->epsg = 27700;
    gpx->StartHeader(1, kovra::otPoint);
    gpx->AddField("name", kovra::gfChar, 10, 0);
    gpx->AddPoint(530000, 180000, "a");
    gpx->Close();
    std::ifstream f(std::string(argv[1]) + ".gpx");
    std::stringstream text;
    text << f.rdbuf();
    std::cout << text.str() << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
