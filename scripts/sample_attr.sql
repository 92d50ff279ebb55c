-- The sample's attribute word and limit 1, computed from its table (SQLite
-- dialect of ogr2ogr): road class from highway in bits 0-4, one-way in bit 9
-- (with the digitising direction) or 10 (against it); LIMIT1 is maxspeed when
-- that is a number 0..255, else 0. Every column of the table is kept.
SELECT *,
  CAST((CASE highway WHEN 'motorway' THEN 1 WHEN 'trunk' THEN 2 WHEN 'primary' THEN 3
    WHEN 'secondary' THEN 4 WHEN 'tertiary' THEN 5 WHEN 'unclassified' THEN 6
    WHEN 'residential' THEN 7 WHEN 'service' THEN 8 WHEN 'living_street' THEN 9
    WHEN 'track' THEN 10 ELSE 11 END)
  + (CASE WHEN oneway IN ('yes', 'true', '1') THEN 512 WHEN oneway IN ('-1', 'reverse') THEN 1024 ELSE 0 END)
  AS INTEGER) AS ATTR,
  CAST(CASE WHEN maxspeed GLOB '[0-9]*' AND maxspeed NOT GLOB '*[^0-9]*' AND CAST(maxspeed AS INTEGER) <= 255
    THEN CAST(maxspeed AS INTEGER) ELSE 0 END AS INTEGER) AS LIMIT1
FROM roads
