CREATE VIEW quillmoth_v_structure_bubble_api_occurrence AS
SELECT bubble_id, api_family, COUNT(*) AS call_count, COUNT(DISTINCT api_name) AS distinct_api_name_count,
       ROUND(SUM(runtime_dur_us), 3) AS scheduled_call_us, ROUND(SUM(observed_overlap_us), 3) AS scheduled_overlap_us
FROM quillmoth_v_structure_bubble_runtime_call
WHERE api_layer = 'public'
GROUP BY bubble_id, api_family
