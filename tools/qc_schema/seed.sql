-- The rows every QC database starts with. The 'default' operator has no password and so can never
-- log in; it is left out of the login dialog's user list. Operators that can log in are added by
-- the administrator (qc_schema operator ...).
insert into misc (Name, Value) values ('Version', '1.0');
insert into OperatorProfile (Operator, Password, Name, ProfileMask) values ('default', '', 'default', 0);
-- The reasons the import rejects a point line (tools/import_component, docs/import.md).
insert into ErrorDescription (ErrorID, ErrorDescription) values (1, 'Invalid record');
insert into ErrorDescription (ErrorID, ErrorDescription) values (2, 'Invalid date');
insert into ErrorDescription (ErrorID, ErrorDescription) values (3, 'Invalid level');
insert into ErrorDescription (ErrorID, ErrorDescription) values (4, 'Invalid code');
insert into ErrorDescription (ErrorID, ErrorDescription) values (5, 'Undefined lab');
insert into ErrorDescription (ErrorID, ErrorDescription) values (6, 'Undefined lot');
insert into ErrorDescription (ErrorID, ErrorDescription) values (7, 'Undefined analyte');
insert into ErrorDescription (ErrorID, ErrorDescription) values (8, 'Undefined method');
insert into ErrorDescription (ErrorID, ErrorDescription) values (9, 'Undefined instrument');
insert into ErrorDescription (ErrorID, ErrorDescription) values (10, 'Undefined reagent');
insert into ErrorDescription (ErrorID, ErrorDescription) values (11, 'Undefined unit');
insert into ErrorDescription (ErrorID, ErrorDescription) values (12, 'Undefined temperature');
insert into ErrorDescription (ErrorID, ErrorDescription) values (13, 'Undefined test');
insert into ErrorDescription (ErrorID, ErrorDescription) values (14, 'Invalid value');
