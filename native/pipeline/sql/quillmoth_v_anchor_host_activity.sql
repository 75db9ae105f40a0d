-- Every host interval with each host call observed in it, the calls
-- numbered from 0 by start within it. The part observed_calls is built when
-- the view is made and names the longest calls present then, so the view is
-- made after the calls are written and made again with them.
CREATE VIEW IF NOT EXISTS quillmoth_v_anchor_host_activity AS
SELECT o.*, ROW_NUMBER() OVER (PARTITION BY o.interval_id ORDER BY o.observed_start_ns, o.observed_end_ns, o.observed_runtime_call_id) - 1 AS observed_order
FROM ({{observed_calls}}) AS o
