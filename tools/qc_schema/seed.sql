-- The rows every QC database starts with. The 'default' operator has no password and so can never
-- log in; it is left out of the login dialog's user list. Operators that can log in are added by
-- the administrator (qc_schema operator ...).
insert into misc (Name, Value) values ('Version', '1.0');
insert into OperatorProfile (Operator, Password, Name, ProfileMask) values ('default', '', 'default', 0);
