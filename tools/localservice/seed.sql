-- Seed data: a demo account with clients, projects and two weeks of entries
-- around the day the seed runs, and a second account for isolation checks.
-- Run by `start` with psql variables demo_email, demo_password, other_email,
-- other_password and tz (the machine's local time zone), so that "today" and
-- "this week" are the user's local ones and no password lives in this file.
\set ON_ERROR_STOP on
SET TIME ZONE :'tz';
SELECT set_config('seed.demo_email', :'demo_email', false),
       set_config('seed.demo_password', :'demo_password', false),
       set_config('seed.other_email', :'other_email', false),
       set_config('seed.other_password', :'other_password', false);

DO $seed$
DECLARE
  demo uuid;
  other uuid;
  c_north uuid;
  c_harbor uuid;
  c_lumen uuid;
  p_web uuid;
  p_brand uuid;
  p_app uuid;
  p_support uuid;
  p_research uuid;
  p_admin uuid;
  p_other uuid;
  today timestamptz := date_trunc('day', now());
  week_start timestamptz := date_trunc('week', now());
  prev_week timestamptz := date_trunc('week', now()) - interval '7 days';
  night_day timestamptz;
  e record;
BEGIN
  INSERT INTO auth.users (email, encrypted_password)
  VALUES (lower(current_setting('seed.demo_email')),
          extensions.crypt(current_setting('seed.demo_password'), extensions.gen_salt('bf', 10)))
  RETURNING id INTO demo;
  INSERT INTO auth.users (email, encrypted_password)
  VALUES (lower(current_setting('seed.other_email')),
          extensions.crypt(current_setting('seed.other_password'), extensions.gen_salt('bf', 10)))
  RETURNING id INTO other;

  INSERT INTO public.profiles (id, full_name, default_rate) VALUES
    (demo, 'Demo User', 85),
    (other, 'Second User', 60);

  INSERT INTO public.clients (user_id, name) VALUES (demo, 'Northwind Studio') RETURNING id INTO c_north;
  INSERT INTO public.clients (user_id, name) VALUES (demo, 'Harbor & Pine') RETURNING id INTO c_harbor;
  INSERT INTO public.clients (user_id, name) VALUES (demo, 'Lumen Labs') RETURNING id INTO c_lumen;
  INSERT INTO public.clients (user_id, name, status) VALUES (demo, 'Old Client', 'archived');

  -- Distinct creation times keep the newest-first project list stable.
  INSERT INTO public.projects (user_id, name, client_id, rate, color, created_at, priority, progress)
  VALUES (demo, 'Website redesign', c_north, 120, 'bg-sage-500', now() - interval '60 days', 'P2', 'In progress')
  RETURNING id INTO p_web;
  INSERT INTO public.projects (user_id, name, client_id, rate, color, created_at, priority, progress)
  VALUES (demo, 'Brand guidelines', c_north, 95, '#c2410c', now() - interval '50 days', 'P3', 'In progress')
  RETURNING id INTO p_brand;
  INSERT INTO public.projects (user_id, name, client_id, rate, color, created_at, priority, progress)
  VALUES (demo, 'Mobile app', c_harbor, 110, 'bg-dark-400', now() - interval '40 days', 'P1', 'In progress')
  RETURNING id INTO p_app;
  INSERT INTO public.projects (user_id, name, client_id, rate, color, created_at, priority, progress)
  VALUES (demo, 'Support retainer', c_lumen, 0, 'bg-warning', now() - interval '30 days', 'P3', 'Planning')
  RETURNING id INTO p_support;
  INSERT INTO public.projects (user_id, name, client_id, rate, color, created_at, priority, progress)
  VALUES (demo, 'Research', c_lumen, NULL, '#2563eb', now() - interval '20 days', 'P3', 'Planning')
  RETURNING id INTO p_research;
  INSERT INTO public.projects (user_id, name, client_id, billable, rate, color, created_at, priority, progress)
  VALUES (demo, 'Internal admin', NULL, false, 60, 'bg-sage-300', now() - interval '10 days', 'P3', 'In progress')
  RETURNING id INTO p_admin;
  INSERT INTO public.projects (user_id, name, client_id, status)
  VALUES (demo, 'Finished launch', c_north, 'archived');

  INSERT INTO public.clients (user_id, name) VALUES (other, 'Private Client');
  INSERT INTO public.projects (user_id, name, rate, color) VALUES (other, 'Private project', 70, '#16a34a')
  RETURNING id INTO p_other;
  INSERT INTO public.time_entries (user_id, project_id, description, start_time, end_time, duration_seconds)
  VALUES (other, p_other, 'Private project', today - interval '1 day' + interval '9 hours',
          today - interval '1 day' + interval '11 hours', 7200);

  -- Finished entries on the working days of both weeks (day offset from the
  -- week's Monday, start hour, length in minutes); only those already over
  -- by now are written.
  FOR e IN
    SELECT w.ws, d.day, d.hour, d.minutes, d.project
    FROM (VALUES (prev_week), (week_start)) AS w (ws)
    CROSS JOIN (VALUES
      (0, 9.0, 150, 1), (0, 13.5, 90, 2), (1, 8.5, 240, 3), (1, 14.0, 60, 4),
      (2, 9.5, 180, 1), (2, 15.0, 45, 5), (3, 10.0, 120, 2), (3, 13.0, 200, 3),
      (4, 9.0, 90, 6), (4, 11.0, 150, 1)) AS d (day, hour, minutes, project)
  LOOP
    CONTINUE WHEN e.ws + make_interval(days => e.day) + make_interval(secs => (e.hour * 3600 + e.minutes * 60)::double precision) > now();
    INSERT INTO public.time_entries (user_id, project_id, description, start_time, end_time, duration_seconds)
    SELECT demo, p.id, p.name,
           e.ws + make_interval(days => e.day) + make_interval(secs => (e.hour * 3600)::double precision),
           e.ws + make_interval(days => e.day) + make_interval(secs => (e.hour * 3600 + e.minutes * 60)::double precision),
           e.minutes * 60
    FROM public.projects p
    WHERE p.id = (ARRAY[p_web, p_brand, p_app, p_support, p_research, p_admin])[e.project];
  END LOOP;

  -- An evening entry that runs past midnight into the following day.
  night_day := CASE WHEN now() >= today + interval '90 minutes' THEN today - interval '1 day'
                    ELSE today - interval '2 days' END;
  INSERT INTO public.time_entries (user_id, project_id, description, start_time, end_time, duration_seconds)
  VALUES (demo, p_app, 'Mobile app', night_day + interval '22 hours',
          night_day + interval '1 day 90 minutes', 12600);

  -- The running entry: started 50 minutes ago, no end, no stored seconds.
  INSERT INTO public.time_entries (user_id, project_id, description, start_time)
  VALUES (demo, p_web, 'Website redesign', now() - interval '50 minutes');
END
$seed$;

SELECT set_config('seed.demo_password', '', false), set_config('seed.other_password', '', false);
