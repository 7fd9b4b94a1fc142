-- The QC database as the suite uses it: every table and column that the main program, the import
-- component and the online-mode local database (LK_QCDAO) read or write, and nothing else. It
-- stands in for the QC product's own schema, which is not part of this suite.
--
-- One text for both servers: @ID@ is an automatic integer key, @DATE@ a date-time column (see
-- qc_schema.cpp). Names are written without quotes, so that
-- PostgreSQL folds them as it folds the names of the statements.

-- Settings and operators
create table misc (
  miscID @ID@,
  Name text,
  Value text
);

create table OperatorProfile (
  OperatorProfileID @ID@,
  Operator text not null,
  Password text,
  Name text,
  ProfileMask integer not null default 0
);

create table ImportExportSetting (
  ImportExportSettingID @ID@,
  DecimalPoint text,
  RunLength integer,
  CreateNewLot integer,
  CreateNewTest integer,
  SortImportFileFlag integer,
  RDFFlag integer,
  Disable_Rules integer,
  DataRetention integer,
  StandardFormatImportFolder text,
  ImportArchiveFolder text,
  PollingSeparator text,
  ExportQCFileFolder text,
  FieldSeparator text,
  StringDelimiter text,
  ExportQCFileFlag integer,
  CreateNewLab integer,
  FileRetention integer
);

-- Rejections of the import
create table RejectionLog (
  RejectionLogID @ID@,
  EnteredDate @DATE@,
  FileName text,
  ErrorString text,
  ErrorID integer
);

create table ErrorDescription (
  ErrorID integer primary key,
  ErrorDescription text
);

-- Results of the import: one row per imported point line, the line as received
create table QCResult (
  ResultID @ID@,
  EnteredDate @DATE@,
  FileName text,
  RecordType text,
  ResultDate @DATE@,
  Level integer,
  LabID integer,
  LotID text,
  AnalyteID integer,
  MethodID integer,
  InstrumentID integer,
  ReagentID integer,
  UnitID integer,
  TemperatureID integer,
  Operator text,
  Comments text,
  Value1 double precision,
  Value2 double precision,
  Value3 double precision,
  Line text
);

create index QCResultPoint on QCResult (ResultDate, AnalyteID, LotID);

-- The deliveries an import has recorded (in the import's own transaction), so that a file
-- imported before a crash, or a point line imported again, is not imported twice; a line's
-- delivery keeps the report the line got
create table ImportDelivery (
  DeliveryID text primary key,
  FileName text,
  EnteredDate @DATE@,
  Report text
);

-- Reference tables of codes
create table Analyte (
  AnalyteID integer primary key,
  Name text,
  Flag text,
  LanguageID integer
);

create table Instrument (
  InstrumentID integer primary key,
  Name text,
  Flag text,
  LanguageID integer
);

create table Method (
  MethodID integer primary key,
  Name text,
  Flag text,
  LanguageID integer
);

create table Reagent (
  ReagentID integer primary key,
  Name text,
  Flag text,
  LanguageID integer
);

create table Unit (
  UnitID integer primary key,
  Name text,
  Flag text,
  LanguageID integer
);

create table Temperature (
  TemperatureID integer primary key,
  Name text,
  Flag text,
  LanguageID integer
);

create table MethodForAnalyte (
  AnalyteID integer,
  MethodID integer
);

create table ValidUnitsForAnalyte (
  AnalyteID integer,
  UnitID integer
);

create table MethodGuide (
  Analyte integer,
  Method integer,
  Instrument integer,
  InstrumentName text,
  Reagent integer,
  Conventionnum integer,
  Systemnum integer,
  TemperatureNum integer
);

create table SQResponse (
  LanguageID integer,
  ResponseID integer,
  ResponseText text
);

create table ValidSQResponse (
  AnalyteID integer,
  MethodID integer,
  InstrumentID integer,
  ReagentID integer,
  Sequence integer,
  ResponseID integer
);

-- Lots, labs and the laboratory's tests
create table Lot (
  LotID text,
  MasterLotFlag integer,
  ProductID integer,
  LotName text,
  EnteredDate @DATE@,
  ExpiredDate @DATE@,
  Levels integer,
  MatrixName text
);

create table Lab (
  LabID integer,
  LabName text,
  EnteredDate @DATE@
);

create table LabLot (
  LabID integer,
  LotID text,
  ExpiredDate @DATE@,
  LabLotInfo text,
  Levels integer,
  Matrix integer,
  RuleNamesString text,
  RuleSettingsString text,
  PointsBeforeValidation integer,
  LJ_Month integer,
  Level1Decimal integer,
  Level2Decimal integer,
  Level3Decimal integer,
  Level4Decimal integer,
  Level5Decimal integer,
  Status integer not null default 1
);

create table Test (
  TestID integer,
  AnalyteID integer,
  InstrumentID integer,
  MethodID integer,
  ReagentID integer,
  TemperatureID integer,
  UnitID integer,
  EnteredDate @DATE@
);

create table LabLotTest (
  LabLotTestID integer,
  LabID integer,
  LotID text,
  TestID integer,
  EnteredDate @DATE@,
  ModifiedDate @DATE@,
  LabLotTestInfo text,
  Status integer not null default 1
);
