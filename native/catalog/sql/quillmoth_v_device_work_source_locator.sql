CREATE VIEW quillmoth_v_device_work_source_locator AS
SELECT w.*, rt.source_id, rt.embedded_table_name, rt.source_rowid_column,
       CASE WHEN rt.embedded_table_name IS NOT NULL THEN 'embedded_raw' ELSE 'unresolved' END AS resolution_status
FROM quillmoth_device_work w
LEFT JOIN quillmoth_raw_table rt
  ON rt.source_path = json_extract(w.raw_json, '$.source_path') AND rt.source_table = w.source_table
