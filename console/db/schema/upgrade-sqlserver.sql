-- Brings an existing card-system database (SQL Server 2012 or later) up to what the console
-- books into: the columns of TradeList it fills, the TradeGoods table, and the unique keys that
-- keep a trade from being booked twice. Run it once per database, as its owner, e.g.
--
--   sqlcmd -S SERVER -d DATABASE -b -i upgrade-sqlserver.sql
--
-- It is one batch and one transaction: it can be run again at any time (it adds only what is
-- missing), changes no existing value but the entry numbers of goods rows booked before there
-- was one, and when rows already share a key it lists them and stops with nothing changed.
-- Statements that name a column this script may have just added run through sp_executesql,
-- because a batch is compiled before its first statement runs.
SET XACT_ABORT ON;
SET NOCOUNT ON;
SET QUOTED_IDENTIFIER ON;
SET ANSI_NULLS ON;
SET ANSI_PADDING ON;
SET ANSI_WARNINGS ON;
SET ARITHABORT ON;
SET CONCAT_NULL_YIELDS_NULL ON;
SET NUMERIC_ROUNDABORT OFF;

BEGIN TRY
    BEGIN TRANSACTION;

    -- NULL in these columns marks a row that the console did not write; such rows stay outside
    -- the trade key.
    IF COL_LENGTH(N'dbo.TradeList', N'CARDNO') IS NULL
        ALTER TABLE dbo.TradeList ADD CARDNO bigint NULL;
    IF COL_LENGTH(N'dbo.TradeList', N'CARDSERIAL') IS NULL
        ALTER TABLE dbo.TradeList ADD CARDSERIAL bigint NULL;
    IF COL_LENGTH(N'dbo.TradeList', N'TERMINALNO') IS NULL
        ALTER TABLE dbo.TradeList ADD TERMINALNO int NULL;

    -- Columns of an earlier console version were NOT NULL DEFAULT 0: other programs' rows would
    -- then carry a key of zeros.
    DECLARE @sql nvarchar(max) = N'';
    SELECT @sql = @sql + N'ALTER TABLE dbo.TradeList DROP CONSTRAINT ' + QUOTENAME(dc.name) + N';'
    FROM sys.default_constraints AS dc
    JOIN sys.columns AS c ON c.object_id = dc.parent_object_id AND c.column_id = dc.parent_column_id
    WHERE dc.parent_object_id = OBJECT_ID(N'dbo.TradeList')
      AND c.name IN (N'CARDNO', N'CARDSERIAL', N'TERMINALNO');
    IF @sql <> N'' EXEC sys.sp_executesql @sql;
    EXEC sys.sp_executesql N'ALTER TABLE dbo.TradeList ALTER COLUMN CARDNO bigint NULL;
        ALTER TABLE dbo.TradeList ALTER COLUMN CARDSERIAL bigint NULL;
        ALTER TABLE dbo.TradeList ALTER COLUMN TERMINALNO int NULL;';

    IF OBJECT_ID(N'dbo.TradeGoods', N'U') IS NULL
        CREATE TABLE dbo.TradeGoods (
            ID int IDENTITY(1, 1) NOT NULL PRIMARY KEY,
            TERMINALNO int NULL,
            EQUIPMENTNO int NOT NULL DEFAULT 0,
            STREAMNUM int NULL,
            GOODSNO int NULL,
            QUANTITY decimal(10, 2) NULL,
            RAWDATA varchar(90) NULL,
            REFERDATE datetime NOT NULL DEFAULT CURRENT_TIMESTAMP
        );
    IF COL_LENGTH(N'dbo.TradeGoods', N'ENTRYNO') IS NULL
        ALTER TABLE dbo.TradeGoods ADD ENTRYNO int NULL;
    -- Goods rows booked before: numbered in the order they were written within their record.
    EXEC sys.sp_executesql N'WITH n AS (
            SELECT ENTRYNO, ROW_NUMBER() OVER (PARTITION BY TERMINALNO, STREAMNUM, RAWDATA
                                               ORDER BY ID) AS entry
            FROM dbo.TradeGoods WHERE ENTRYNO IS NULL)
        UPDATE n SET ENTRYNO = entry;';

    -- Rows that already share a key: listed as a result set, then the script stops.
    DECLARE @shared int;
    EXEC sys.sp_executesql N'
        SELECT N''TradeList'' AS [table], MIN(ID) AS first_id, COUNT(*) AS copies, CARDNO,
               CARDSERIAL, [DATETIME], TERMINALNO, STREAMNUM, NULL AS ENTRYNO
        INTO #shared
        FROM dbo.TradeList
        WHERE CARDNO IS NOT NULL AND CARDSERIAL IS NOT NULL AND [DATETIME] IS NOT NULL
          AND TERMINALNO IS NOT NULL AND STREAMNUM IS NOT NULL
        GROUP BY CARDNO, CARDSERIAL, [DATETIME], TERMINALNO, STREAMNUM
        HAVING COUNT(*) > 1
        UNION ALL
        SELECT N''TradeGoods'', MIN(ID), COUNT(*), NULL, NULL, NULL, TERMINALNO, STREAMNUM, ENTRYNO
        FROM dbo.TradeGoods
        WHERE TERMINALNO IS NOT NULL AND STREAMNUM IS NOT NULL AND RAWDATA IS NOT NULL
          AND ENTRYNO IS NOT NULL
        GROUP BY TERMINALNO, STREAMNUM, RAWDATA, ENTRYNO
        HAVING COUNT(*) > 1;
        SET @count = @@ROWCOUNT;
        IF @count > 0 SELECT * FROM #shared ORDER BY [table], first_id;',
        N'@count int OUTPUT', @count = @shared OUTPUT;
    IF @shared > 0
        THROW 50001, N'Keys are held by more than one row (listed above); nothing was changed. Remove the extra rows and run this script again.', 1;

    IF NOT EXISTS (SELECT 1 FROM sys.indexes
                   WHERE object_id = OBJECT_ID(N'dbo.TradeList') AND name = N'UX_TradeList_Trade')
        EXEC sys.sp_executesql N'CREATE UNIQUE INDEX UX_TradeList_Trade ON dbo.TradeList (CARDNO,
            CARDSERIAL, [DATETIME], TERMINALNO, STREAMNUM)
            WHERE CARDNO IS NOT NULL AND CARDSERIAL IS NOT NULL AND [DATETIME] IS NOT NULL
              AND TERMINALNO IS NOT NULL AND STREAMNUM IS NOT NULL;';
    IF NOT EXISTS (SELECT 1 FROM sys.indexes
                   WHERE object_id = OBJECT_ID(N'dbo.TradeGoods') AND name = N'UX_TradeGoods_Entry')
        EXEC sys.sp_executesql N'CREATE UNIQUE INDEX UX_TradeGoods_Entry ON dbo.TradeGoods (TERMINALNO,
            STREAMNUM, RAWDATA, ENTRYNO)
            WHERE TERMINALNO IS NOT NULL AND STREAMNUM IS NOT NULL AND RAWDATA IS NOT NULL
              AND ENTRYNO IS NOT NULL;';
    -- The console's earlier lookup indexes; the unique keys serve its lookups now.
    IF EXISTS (SELECT 1 FROM sys.indexes
               WHERE object_id = OBJECT_ID(N'dbo.TradeList') AND name = N'IX_TradeList_Record')
        DROP INDEX IX_TradeList_Record ON dbo.TradeList;
    IF EXISTS (SELECT 1 FROM sys.indexes
               WHERE object_id = OBJECT_ID(N'dbo.TradeGoods') AND name = N'IX_TradeGoods_Record')
        DROP INDEX IX_TradeGoods_Record ON dbo.TradeGoods;

    COMMIT TRANSACTION;
    PRINT N'The database is ready for the console.';
END TRY
BEGIN CATCH
    IF @@TRANCOUNT > 0
        ROLLBACK TRANSACTION;
    THROW;
END CATCH;
