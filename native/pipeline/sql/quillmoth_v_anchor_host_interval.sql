CREATE VIEW IF NOT EXISTS quillmoth_v_anchor_host_interval AS SELECT * FROM quillmoth_anchor_host_interval
