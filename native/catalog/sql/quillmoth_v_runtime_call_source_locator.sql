CREATE VIEW quillmoth_v_runtime_call_source_locator AS
SELECT c.*, rt.source_id, rt.embedded_table_name, rt.source_rowid_column,
       CASE WHEN rt.embedded_table_name IS NOT NULL THEN 'embedded_raw' ELSE 'unresolved' END AS resolution_status
FROM quillmoth_runtime_call c
LEFT JOIN quillmoth_raw_table rt
  ON rt.source_path = json_extract(c.raw_json, '$.source_path') AND rt.source_table = c.source_table
