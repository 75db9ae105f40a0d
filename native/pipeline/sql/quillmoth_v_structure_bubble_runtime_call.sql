-- The host calls issued while the device sat idle, numbered per bubble. The
-- pairs are found and numbered on their keys, then the bubble row is joined
-- back by rowid and the call with its family by its unique id. The part
-- observed_calls is built when the view is made and names the longest calls
-- present then; overlap_columns is the part of the call inside the bubble's
-- host interval, as the host-activity views compute it.
CREATE VIEW IF NOT EXISTS quillmoth_v_structure_bubble_runtime_call AS
WITH observed AS (SELECT o.bubble_rowid, o.runtime_call_id, ROW_NUMBER() OVER (PARTITION BY o.bubble_id ORDER BY o.start_ns, o.end_ns, o.runtime_call_id) - 1 AS observed_order FROM ({{observed_calls}}) AS o)
SELECT bubble.*, c.runtime_call_id, c.api_name, c.api_type, c.start_ns AS runtime_start_ns, c.end_ns AS runtime_end_ns, c.dur_us AS runtime_dur_us, {{overlap_columns}}, c.process_id, c.thread_id, c.source_table AS runtime_source_table, c.source_key AS runtime_source_key, n.observed_order AS observed_order, c.api_layer, c.api_family
FROM observed AS n
JOIN quillmoth_structure_bubble_occurrence AS bubble ON bubble.rowid = n.bubble_rowid
JOIN quillmoth_v_runtime_call_family AS c ON c.runtime_call_id = n.runtime_call_id
