-- Schema of the local service: the auth tables the gateway keeps, and the four
-- tracking tables with row-level security keyed to the signed-in user.
-- Loaded once into a fresh cluster by `start`, as the cluster's superuser.
\set ON_ERROR_STOP on

CREATE SCHEMA extensions;
CREATE EXTENSION pgcrypto WITH SCHEMA extensions;

-- Roles. The gateway logs in as `authenticator` and switches, per transaction,
-- to `anon` or `authenticated` following the request's token, so that row-level
-- security is enforced by PostgreSQL. Its password is set by `start`.
CREATE ROLE anon NOLOGIN;
CREATE ROLE authenticated NOLOGIN;
CREATE ROLE authenticator LOGIN NOINHERIT;
GRANT anon, authenticated TO authenticator;

CREATE SCHEMA auth;
REVOKE ALL ON SCHEMA auth FROM PUBLIC;

CREATE TABLE auth.users (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  email text NOT NULL UNIQUE CHECK (email = lower(email)),
  encrypted_password text NOT NULL,
  email_confirmed_at timestamptz DEFAULT now(),
  last_sign_in_at timestamptz,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE auth.sessions (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  user_id uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX sessions_user_id_idx ON auth.sessions (user_id);

-- Refresh tokens are kept only as SHA-256 hashes: a copy of this table does not
-- let anyone resume a session.
CREATE TABLE auth.refresh_tokens (
  id bigserial PRIMARY KEY,
  token_hash text NOT NULL UNIQUE,
  session_id uuid NOT NULL REFERENCES auth.sessions (id) ON DELETE CASCADE,
  user_id uuid NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
  revoked boolean NOT NULL DEFAULT false,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX refresh_tokens_session_id_idx ON auth.refresh_tokens (session_id);

-- A bcrypt hash of a random secret, as costly to check as an account's. A
-- sign-in with an unknown e-mail checks the password against it, so that its
-- answer takes as long as for a known e-mail and does not reveal accounts.
CREATE TABLE auth.password_decoy (
  only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
  hash text NOT NULL
);
INSERT INTO auth.password_decoy (hash)
VALUES (extensions.crypt(encode(extensions.gen_random_bytes(24), 'base64'),
                         extensions.gen_salt('bf', 10)));

-- The id of the account with this e-mail and password, else null. Known and
-- unknown e-mails alike run exactly one bcrypt check.
CREATE FUNCTION auth.password_account(p_email text, p_password text) RETURNS uuid
LANGUAGE plpgsql STABLE AS $$
DECLARE
  account uuid;
  stored text;
  matches boolean;
BEGIN
  SELECT id, encrypted_password INTO account, stored FROM auth.users WHERE email = lower(p_email);
  IF NOT FOUND THEN
    SELECT hash INTO STRICT stored FROM auth.password_decoy;
  END IF;
  matches := extensions.crypt(coalesce(p_password, ''), stored) = stored;
  RETURN CASE WHEN matches AND account IS NOT NULL THEN account END;
END
$$;

-- The signed-in user's id from the claims the gateway set for this transaction.
CREATE FUNCTION auth.uid() RETURNS uuid
LANGUAGE sql STABLE AS $$
  SELECT nullif(nullif(current_setting('request.jwt.claims', true), '')::json ->> 'sub', '')::uuid
$$;

GRANT USAGE ON SCHEMA auth TO anon, authenticated, authenticator;
REVOKE ALL ON FUNCTION auth.uid() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION auth.uid() TO anon, authenticated;
GRANT SELECT, INSERT, UPDATE, DELETE ON auth.users, auth.sessions, auth.refresh_tokens TO authenticator;
GRANT USAGE ON SEQUENCE auth.refresh_tokens_id_seq TO authenticator;
GRANT SELECT ON auth.password_decoy TO authenticator;
REVOKE ALL ON FUNCTION auth.password_account(text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION auth.password_account(text, text) TO authenticator;
GRANT USAGE ON SCHEMA extensions TO authenticator;

-- Tracking data.
CREATE TABLE public.profiles (
  id uuid PRIMARY KEY REFERENCES auth.users (id) ON DELETE CASCADE,
  full_name text,
  default_rate numeric(12, 2),
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE public.clients (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  user_id uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id) ON DELETE CASCADE,
  name text NOT NULL,
  status text NOT NULL DEFAULT 'active',
  created_at timestamptz NOT NULL DEFAULT now(),
  UNIQUE (id, user_id)
);
CREATE INDEX clients_user_id_idx ON public.clients (user_id);

CREATE TABLE public.projects (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  user_id uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id) ON DELETE CASCADE,
  name text NOT NULL,
  client_id uuid REFERENCES public.clients (id) ON DELETE SET NULL,
  billable boolean NOT NULL DEFAULT true,
  rate numeric(12, 2),
  color text NOT NULL DEFAULT 'bg-sage-500',
  status text NOT NULL DEFAULT 'active',
  created_at timestamptz NOT NULL DEFAULT now(),
  budget_hours numeric(12, 2),
  due_date date,
  priority text,
  progress text,
  notes text,
  UNIQUE (id, user_id),
  -- A project's client belongs to the project's owner, whoever writes the row:
  -- deleting a client then clears only that owner's projects.
  FOREIGN KEY (client_id, user_id) REFERENCES public.clients (id, user_id)
    ON DELETE SET NULL (client_id)
);
CREATE INDEX projects_user_id_idx ON public.projects (user_id);
CREATE INDEX projects_client_id_idx ON public.projects (client_id);

CREATE TABLE public.time_entries (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  user_id uuid NOT NULL DEFAULT auth.uid() REFERENCES auth.users (id) ON DELETE CASCADE,
  project_id uuid NOT NULL REFERENCES public.projects (id) ON DELETE CASCADE,
  description text,
  start_time timestamptz NOT NULL,
  end_time timestamptz,
  duration_seconds integer,
  billable boolean NOT NULL DEFAULT true,
  created_at timestamptz NOT NULL DEFAULT now(),
  -- An entry's project belongs to the entry's owner, whoever writes the row:
  -- deleting a project then removes only that owner's entries.
  FOREIGN KEY (project_id, user_id) REFERENCES public.projects (id, user_id) ON DELETE CASCADE
);
CREATE INDEX time_entries_user_start_idx ON public.time_entries (user_id, start_time);
CREATE INDEX time_entries_user_end_idx ON public.time_entries (user_id, end_time);
CREATE INDEX time_entries_project_id_idx ON public.time_entries (project_id);

GRANT USAGE ON SCHEMA public TO anon, authenticated;
GRANT SELECT, INSERT, UPDATE, DELETE
  ON public.profiles, public.clients, public.projects, public.time_entries
  TO anon, authenticated;

-- A signed-in user sees and changes only their own rows; `anon` has no policy
-- and therefore sees nothing and can change nothing.
ALTER TABLE public.profiles ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.clients ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.projects ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.time_entries ENABLE ROW LEVEL SECURITY;

CREATE POLICY own_profile ON public.profiles FOR ALL TO authenticated
  USING (id = auth.uid()) WITH CHECK (id = auth.uid());
CREATE POLICY own_clients ON public.clients FOR ALL TO authenticated
  USING (user_id = auth.uid()) WITH CHECK (user_id = auth.uid());
-- Rows written may only point at the writer's own client or project; the
-- two-column foreign keys above hold the same for every writer.
CREATE POLICY own_projects ON public.projects FOR ALL TO authenticated
  USING (user_id = auth.uid())
  WITH CHECK (user_id = auth.uid() AND (client_id IS NULL OR EXISTS (
    SELECT 1 FROM public.clients c WHERE c.id = projects.client_id AND c.user_id = auth.uid())));
CREATE POLICY own_time_entries ON public.time_entries FOR ALL TO authenticated
  USING (user_id = auth.uid())
  WITH CHECK (user_id = auth.uid() AND EXISTS (
    SELECT 1 FROM public.projects p WHERE p.id = time_entries.project_id AND p.user_id = auth.uid()));

-- Raised by the gateway's single-object mutations when they touch other than
-- one row, so that the change is rolled back with the error.
CREATE FUNCTION auth.require_single_row(n bigint) RETURNS bigint
LANGUAGE plpgsql AS $$
BEGIN
  IF n <> 1 THEN
    RAISE EXCEPTION USING ERRCODE = 'PT406',
      MESSAGE = 'Cannot coerce the result to a single JSON object',
      DETAIL = format('The result contains %s rows', n);
  END IF;
  RETURN n;
END
$$;
REVOKE ALL ON FUNCTION auth.require_single_row(bigint) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION auth.require_single_row(bigint) TO anon, authenticated;
