CREATE VIEW quillmoth_v_event_source_locator AS
SELECT es.event_id, es.source_ordinal, es.db_idx, es.device_id,
       json_extract(es.raw_json, '$.source_ref_id') AS source_ref_id,
       json_extract(es.raw_json, '$.source_path') AS source_path,
       es.source_table, es.source_key, es.source_role,
       rt.source_id, rt.embedded_table_name, rt.source_rowid_column,
       CASE WHEN rt.embedded_table_name IS NOT NULL THEN 'embedded_raw'
            WHEN es.source_table IN ('CUDA_GRAPH_REPLAY_UNIT', 'ACLGRAPH_REPLAY_UNIT', 'SYNTHETIC')
              THEN 'analysis_synthetic'
            ELSE 'unresolved' END AS resolution_status
FROM quillmoth_event_source es
LEFT JOIN quillmoth_raw_table rt
  ON rt.source_path = json_extract(es.raw_json, '$.source_path') AND rt.source_table = es.source_table
