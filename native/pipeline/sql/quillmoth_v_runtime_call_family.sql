-- Each host runtime call with its API layer ("public" for the acl, cuda and
-- hip entry points) and its family, both classified from the lower-cased
-- name by the lists in runtime_device_views.cpp (api_layer, api_family).
CREATE VIEW IF NOT EXISTS quillmoth_v_runtime_call_family AS
SELECT c.*, {{api_layer}}, {{api_family}}
FROM quillmoth_runtime_call AS c
